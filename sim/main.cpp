// korvel-sim: the Korvel module's MCU on a pseudo-terminal, for running the monitor
// without the hardware.

#include <getopt.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <optional>
#include <string>

#include "platform/guarded_main.h"
#include "platform/system_clock.h"
#include "platform/unique_fd.h"
#include "sim/pty_server.h"
#include "sim/scenario.h"
#include "sim/sim_control.h"
#include "sim/sim_device.h"
#include "sim/sim_runner.h"

namespace {

// Set from the signal handler and handed to the runner's loop, hence atomic and global.
std::atomic<bool> g_stop{false};

// Little is allowed in a signal handler, so it just sets the flag and leaves the cleanup to the
// normal return from Main.
void OnSignal(int) {
    g_stop.store(true);
}

constexpr const char* kUsage =
    "Usage: korvel-sim [OPTION]...\n"
    "Stand in for the Korvel battery backup module: answer the monitor's frames on a\n"
    "pseudo-terminal (or a given terminal device). The first line printed is the device\n"
    "path to open as the module's port.\n"
    "\n"
    "Options:\n"
    "  --scenario NAME|FILE  run a built-in scenario or a scenario file (default: default)\n"
    "  --link PATH           keep a symlink at PATH to the device, e.g. PORTDIR/com1, so\n"
    "                        the monitor finds the module as that port\n"
    "  --device PATH         serve an existing terminal device instead of a new\n"
    "                        pseudo-terminal (one end of a null-modem pair)\n"
    "  --control PATH        also take control commands on a local socket at PATH\n"
    "  --list-scenarios      print the built-in scenarios and exit\n"
    "  --help                print this help and exit\n"
    "  --version             print the version and exit\n"
    "\n"
    "Scenario files hold one step a line, \"SECONDS COMMAND\", SECONDS counted from the\n"
    "start; '#' starts a comment line. Control commands are read one a line from standard\n"
    "input and from connections to the control socket; each gets one answer (\"ok\",\n"
    "\"error: ...\" or a report).\n"
    "\n"
    "Commands:\n";

// Exit status 2 stands for a bad command line or scenario; failures to open the terminal, the link
// or the control socket return 1 instead.
int Fail(const std::string& message) {
    std::fprintf(stderr, "korvel-sim: %s\n", message.c_str());
    return 2;
}

int Main(int argc, char** argv) {
    using namespace korvel;
    std::string scenarioName = "default";
    std::optional<std::string> link;
    std::optional<std::string> device;
    std::optional<std::string> control;

    enum { kScenario = 1, kLink, kDevice, kControl, kList, kHelp, kVersion };
    const option options[] = {
        {"scenario", required_argument, nullptr, kScenario},
        {"link", required_argument, nullptr, kLink},
        {"device", required_argument, nullptr, kDevice},
        {"control", required_argument, nullptr, kControl},
        {"list-scenarios", no_argument, nullptr, kList},
        {"help", no_argument, nullptr, kHelp},
        {"version", no_argument, nullptr, kVersion},
        {nullptr, 0, nullptr, 0},
    };
    opterr = 0;
    int opt;
    while ((opt = getopt_long(argc, argv, "", options, nullptr)) != -1) {
        switch (opt) {
            case kScenario:
                scenarioName = optarg;
                break;
            case kLink:
                link = optarg;
                break;
            case kDevice:
                device = optarg;
                break;
            case kControl:
                control = optarg;
                break;
            case kList:
                for (auto name : sim::Scenario::BuiltinNames()) {
                    std::printf("%.*s\n", static_cast<int>(name.size()), name.data());
                }
                return 0;
            case kHelp:
                std::fputs(kUsage, stdout);
                std::fwrite(sim::SimControl::Help().data(), 1, sim::SimControl::Help().size(),
                            stdout);
                return 0;
            case kVersion:
                std::puts("korvel-sim " KORVEL_VERSION);
                return 0;
            default:
                return Fail(std::string("bad option: ") + argv[optind - 1] + " (see --help)");
        }
    }
    if (optind < argc) {
        return Fail(std::string("unexpected argument: ") + argv[optind] + " (see --help)");
    }

    Expected<sim::Scenario> scenario = sim::Scenario::Load(scenarioName);
    if (!scenario) {
        return Fail(scenario.Error().Describe());
    }
    SystemClock& clock = SystemClock::Instance();
    sim::SimDevice simDevice(clock.Now(), std::move(*scenario));
    sim::PtyServer server(simDevice, clock);
    Failure failure = device ? server.OpenDevice(*device) : server.OpenPty();
    if (!failure && link) {
        failure = server.SetLink(*link);
    }
    if (failure) {
        std::fprintf(stderr, "korvel-sim: %s\n", failure.Describe().c_str());
        return 1;
    }
    sim::SimRunner runner(simDevice, server, clock);
    runner.AddControlStream(STDIN_FILENO, STDOUT_FILENO);
    if (control) {
        if (const Failure listening = runner.ListenControl(*control)) {
            std::fprintf(stderr, "korvel-sim: %s\n", listening.Describe().c_str());
            return 1;
        }
    }

    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);

    std::printf("%s\n", server.DevicePath().c_str());
    std::fflush(stdout);
    runner.Run(g_stop);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return korvel::GuardedMain("korvel-sim", [&] { return Main(argc, argv); });
}
