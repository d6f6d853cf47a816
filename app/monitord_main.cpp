// korvel-monitord: the monitor for servers, without a desktop and without Qt. It watches
// the Korvel module, logs and warns on standard output and standard error (the journal
// under systemd), and powers the machine off before the packs run flat.

#include <malloc.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/daemon_config.h"
#include "app/front_options.h"
#include "app/headless_front.h"
#include "app/termination_signals.h"
#include "platform/guarded_main.h"

namespace {

constexpr const char* kUsage =
    "Usage: korvel-monitord [OPTION]...\n"
    "Watch the Korvel battery backup module without a desktop: find its port, poll both\n"
    "packs, log what happens, warn, and power the machine off before the packs run flat.\n"
    "Log lines, tray changes and notices go to standard output, message boxes to standard\n"
    "error.\n"
    "\n"
    "Options:\n"
    "  --port-dir DIR       directory of comN links naming port devices (default\n"
    "                       $KORVEL_PORT_DIR, else /etc/korvel-monitor/ports)\n"
    "  --simulate           watch the built-in module simulator on a pseudo-terminal\n"
    "                       (implies --dry-run-poweroff)\n"
    "  --scenario NAME|FILE the simulator's scenario (see korvel-sim --list-scenarios)\n"
    "  --dry-run-poweroff   print the power-off request instead of making it\n"
    "  --debug              print the debug traces on standard error\n"
    "  --config FILE        read the settings from FILE (default $KORVEL_CONFIG, else\n"
    "                       /etc/korvel-monitor/korvel-monitord.conf); the options below\n"
    "                       win over it\n"
    "  --check-config       check the configuration and the files it names, print each\n"
    "                       problem as FILE:LINE: reason, and exit 1 on any\n"
    "  --print-config       print the settings in effect and where each comes "
    "from\n" KORVEL_NETWORK_OPTIONS_HELP KORVEL_EVENT_OPTIONS_HELP
    "  --headless           accepted for korvel-monitor's command line; always so here\n"
    "  --help               print this help and exit\n"
    "  --version            print the version and exit\n"
    "\n"
    "The configuration file has a key for each of the options above that are not for\n"
    "development (korvel-monitord.conf(5)); SIGHUP (systemctl reload) reads it again.\n"
    "What users change at run time (the module's last port, the shutdown threshold, a\n"
    "power-off policy the file does not set) lives in $KORVEL_STATE_DIR, else\n"
    "/var/lib/korvel-monitor for root, else $XDG_STATE_HOME/korvel-monitor.\n";

// --check-config: every problem on standard error, and whether there was any.
int CheckConfig(const korvel::DaemonConfig& config) {
    const std::vector<std::string> problems = config.Check();
    for (const std::string& problem : problems) {
        std::fprintf(stderr, "%s\n", problem.c_str());
    }
    if (problems.empty()) {
        std::printf("%s: no problems\n", config.File().c_str());
    }
    return problems.empty() ? 0 : 1;
}

// --reload PID: the check's answer, and the daemon told either way: it checks again, and says
// in its own log and journal why it keeps its settings.
int Reload(const korvel::DaemonConfig& config, int pid) {
    const int checked = CheckConfig(config);
    if (::kill(pid, SIGHUP) != 0) {
        std::fprintf(stderr, "korvel-monitord: cannot signal process %d: %s\n", pid,
                     std::strerror(errno));
        return 1;
    }
    return checked;
}

int Main(int argc, char** argv) {
    using namespace korvel;
    // A few threads that allocate little (the poll, the history's writer, an export or two)
    // share one heap: a heap of their own would keep its spare pages for nothing.
    ::mallopt(M_ARENA_MAX, 1);
    const auto start = FrontOptions::Start(
        argc, argv, {.port = false, .headless = true, .network = true, .config = true},
        "korvel-monitord", kUsage);
    if (const int* status = std::get_if<int>(&start)) {
        return *status;
    }
    const FrontOptions commandLine = std::get<FrontOptions>(start);
    const DaemonConfig config = DaemonConfig::Load(commandLine);
    if (commandLine.checkConfig) {
        return CheckConfig(config);
    }
    if (commandLine.reloadPid) {
        return Reload(config, *commandLine.reloadPid);
    }
    if (commandLine.printConfig) {
        for (const std::string& problem : config.Problems()) {
            std::fprintf(stderr, "%s\n", problem.c_str());
        }
        std::fputs(config.Print(SettingsStore(SettingsStore::DefaultDirectory())).c_str(), stdout);
        return 0;
    }
    // A reload applies only a configuration that passes every check; a start applies what
    // it can of one that does not, and says the rest (each feature says its own trouble).
    return RunHeadless(
        config.Options(), TerminationSignals::Block(), config.Problems(), [commandLine] {
            const DaemonConfig again = DaemonConfig::Load(commandLine);
            return Configuration{.options = again.Options(), .problems = again.Check()};
        });
}

}  // namespace

int main(int argc, char** argv) {
    return korvel::GuardedMain("korvel-monitord", [&] { return Main(argc, argv); });
}
