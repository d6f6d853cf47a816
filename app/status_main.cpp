// korvel-status: polls packs A and B once and prints the decoded state.

#include <getopt.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "app/status_report.h"
#include "link/battery_poller.h"
#include "link/com_port.h"
#include "link/mcu_link.h"
#include "platform/debug_trace.h"
#include "platform/port_map.h"
#include "platform/system_clock.h"
#include "sim/builtin_simulator.h"

namespace {

constexpr int kSpeed = 9600;

constexpr const char* kUsage =
    "Usage: korvel-status [OPTION]...\n"
    "Poll the Korvel module's packs A and B once and print the decoded state as\n"
    "\"name: value\" lines.\n"
    "\n"
    "Options:\n"
    "  --port N             the module's port number, 1 to 256 (default 1)\n"
    "  --port-dir DIR       directory of comN links naming port devices (default\n"
    "                       $KORVEL_PORT_DIR, else /etc/korvel-monitor/ports)\n"
    "  --simulate           poll the built-in module simulator on a pseudo-terminal\n"
    "  --scenario NAME      the simulator's scenario (with --simulate; default: default)\n"
    "  --dry-run-poweroff   accepted for symmetry with the monitor; this tool never\n"
    "                       powers anything off\n"
    "  --debug              print the debug traces on stderr\n"
    "  --help               print this help and exit\n"
    "  --version            print the version and exit\n"
    "\n"
    "Exit status: 0 when at least one pack answered, 1 when the port could not be opened\n"
    "or no pack answered, 2 for a bad option.\n";

int BadUsage(const std::string& message) {
    std::fprintf(stderr, "korvel-status: %s (see --help)\n", message.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace korvel;
    int portNumber = 1;
    bool simulate = false;
    std::string scenario = "default";
    std::optional<std::string> portDir;

    enum { kPort = 1, kPortDir, kSimulate, kScenario, kDryRun, kDebug, kHelp, kVersion };
    const option options[] = {
        {"port", required_argument, nullptr, kPort},
        {"port-dir", required_argument, nullptr, kPortDir},
        {"simulate", no_argument, nullptr, kSimulate},
        {"scenario", required_argument, nullptr, kScenario},
        {"dry-run-poweroff", no_argument, nullptr, kDryRun},
        {"debug", no_argument, nullptr, kDebug},
        {"help", no_argument, nullptr, kHelp},
        {"version", no_argument, nullptr, kVersion},
        {nullptr, 0, nullptr, 0},
    };
    opterr = 0;
    int opt;
    while ((opt = getopt_long(argc, argv, "", options, nullptr)) != -1) {
        switch (opt) {
            case kPort: {
                const std::string_view text(optarg);
                const auto [end, error] =
                    std::from_chars(text.data(), text.data() + text.size(), portNumber);
                if (error != std::errc() || end != text.data() + text.size() ||
                    portNumber < PortMap::kFirstPort || portNumber > PortMap::kLastPort) {
                    return BadUsage("--port takes a number from 1 to 256, not \"" +
                                    std::string(text) + "\"");
                }
                break;
            }
            case kPortDir:
                portDir = optarg;
                break;
            case kSimulate:
                simulate = true;
                break;
            case kScenario:
                scenario = optarg;
                break;
            case kDryRun:
                break;
            case kDebug:
                DebugTrace::ToStderr();
                break;
            case kHelp:
                std::fputs(kUsage, stdout);
                return 0;
            case kVersion:
                std::puts("korvel-status 2.2.0");
                return 0;
            default:
                return BadUsage(std::string("bad option: ") + argv[optind - 1]);
        }
    }
    if (optind < argc) {
        return BadUsage(std::string("unexpected argument: ") + argv[optind]);
    }

    std::unique_ptr<sim::BuiltinSimulator> simulator;
    if (simulate) {
        std::string error;
        simulator = sim::BuiltinSimulator::Start(scenario, &error);
        if (!simulator) {
            std::fprintf(stderr, "korvel-status: cannot start the simulator: %s\n", error.c_str());
            return 1;
        }
        portDir = simulator->PortDirectory().string();
        portNumber = sim::BuiltinSimulator::kPort;
    }

    const PortMap portMap(PortMap::ResolveDirectory(portDir));
    CComPort port(portMap);
    if (!port.Open(portNumber, kSpeed)) {
        std::fprintf(stderr,
                     "korvel-status: cannot open %s (%s): missing, busy, not permitted "
                     "or not a terminal device\n",
                     PortMap::PortName(portNumber).c_str(), portMap.DevicePath(portNumber).c_str());
        return 1;
    }

    Clock& clock = SystemClock::Instance();
    CMcuLink link(&port, clock);
    BatterySnapshot snapshot;
    std::atomic<bool> comok{false};
    std::atomic<bool> shutdownFlag{false};
    BatteryPoller poller(link, clock, snapshot, nullptr, comok, shutdownFlag);

    StatusReport::Source source{
        .portName = PortMap::PortName(portNumber), .devicePath = port.DevicePath(), .alive = {}};
    for (int i = 0; i < BatterySnapshot::kPacks; ++i) {
        snapshot.ResetPack(i);
    }
    poller.PollBattery(0);
    poller.PollBattery(1);
    for (int i = 0; i < BatterySnapshot::kPacks; ++i) {
        source.alive[i] = poller.Alive(i);
        if (source.alive[i]) {
            poller.DecodeBattery(i);
        }
    }
    port.Close();

    std::fputs(StatusReport::Format(source, snapshot).c_str(), stdout);
    if (!source.alive[0] && !source.alive[1]) {
        std::fprintf(stderr, "korvel-status: no answer from the module on %s\n",
                     source.portName.c_str());
        return 1;
    }
    return 0;
}
