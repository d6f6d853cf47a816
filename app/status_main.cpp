// korvel-status: polls packs A and B once and prints the decoded state.

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "app/daemon_config.h"
#include "app/front_options.h"
#include "app/history_command.h"
#include "app/status_report.h"
#include "bus/monitor_bus_client.h"
#include "link/battery_poller.h"
#include "link/com_port.h"
#include "link/command_set.h"
#include "link/mcu_link.h"
#include "monitor/display_texts.h"
#include "monitor/module_ports.h"
#include "monitor/port_discovery.h"
#include "platform/guarded_main.h"
#include "platform/port_map.h"
#include "platform/settings_store.h"
#include "platform/system_clock.h"
#include "platform/udev_device_list.h"
#include "sim/builtin_simulator.h"

namespace {

// KORVEL_PRECEDENCE has to expand to a string literal, as it is joined to its neighbours at
// compile time. The exit statuses promised at the end are returned by the code below, so the two
// change together.
constexpr const char* kUsage =
    "Usage: korvel-status [OPTION]...\n"
    "Poll the Korvel module's packs A and B once and print the decoded state as\n"
    "\"name: value\" lines; or print the monitor's history. With the monitor running\n"
    "(korvel-monitord on the system bus), its reading is printed and the port is left\n"
    "to it, unless --port or --simulate is given.\n"
    "\n"
    "Options:\n"
    "  --port N             the module's port number, 1 to 256 (default: the first port\n"
    "                       where the module answers, searched as the monitor does)\n"
    "  --port-dir DIR       directory of comN links naming port devices (default\n"
    "                       $KORVEL_PORT_DIR, else /etc/korvel-monitor/ports)\n"
    "  --simulate           poll the built-in module simulator on a pseudo-terminal\n"
    "  --scenario NAME|FILE the simulator's scenario or a scenario file (with --simulate)\n"
    "  --dry-run-poweroff   accepted for symmetry with the monitor; this tool never\n"
    "                       powers anything off\n"
    "  --debug              print the debug traces on stderr\n"
    "  --history            print the history, one row a minute (the last day unless\n"
    "                       --since), as text, or with --csv or --json\n"
    "  --events             print the logged events (all unless --since), in the order\n"
    "                       written\n"
    "  --health             print each pack's health, full charge and cycles as the\n"
    "                       history kept them, a point a day (the last year unless\n"
    "                       --since)\n"
    "  --since WHEN         from WHEN: a time back from now (30m, 12h, 7d, 2w) or a date\n"
    "                       and time, local unless it ends in an offset (2026-12-16,\n"
    "                       2026-12-16T14:05, 2026-12-16T14:05+01:00, 2026-12-16T13:05Z)\n"
    "  --until WHEN         up to WHEN\n"
    "  --csv                the history as CSV with a header row\n"
    "  --json               the history as a JSON array\n"
    "  --drill              run a power-off drill in the running monitor: everything a\n"
    "                       power-off does but the power-off (its lines, the wall\n"
    "                       message, the shutdown hook, the NUT clients, logind's\n"
    "                       answer, the time budget), and print its report; an\n"
    "                       administrator's (polkit may ask for a password)\n"
    "  --send-fsd           with --drill: tell the NUT clients to shut down (FSD) and\n"
    "                       wait for them, as a power-off does: they really shut down\n"
    "  --new-pack A|B       tell the running monitor that the pack was replaced: its\n"
    "                       record (charge, health, cycles) starts anew; an\n"
    "                       administrator's (polkit may ask for a password)\n"
    "  --help               print this help and exit\n"
    "  --version            print the version and exit\n"
    "\n"
    "The power-off policies printed (korvel.poweroff.*, battery.runtime.low) are those\n"
    "in force: " KORVEL_PRECEDENCE
    ".\nkorvel-monitord --print-config says where each comes from.\n"
    "\n"
    "The history is read from history.db in $KORVEL_STATE_DIR, else\n"
    "/var/lib/korvel-monitor for root, else $XDG_STATE_HOME/korvel-monitor.\n"
    "\n"
    "Exit status: 0 when at least one pack answered, 1 when the port could not be opened\n"
    "or no pack answered (or the history could not be read, or the drill failed or could\n"
    "not run), 2 for a bad option.\n";

// Probes where the monitor's search would, and says why nothing answered.
std::optional<int> FindModule(const korvel::PortMap& portMap, korvel::SerialPort& port,
                              korvel::CMcuLink& link, korvel::Clock& clock) {
    using namespace korvel;
    // Candidates are tried in the order ModulePorts lists them and the first that answers wins;
    // later ones are not probed. Main then polls through the same port object without opening it
    // again, so it relies on a successful probe leaving the port open.
    UdevDeviceList devices(portMap);
    ModulePorts candidates(portMap, devices, SystemConsoles());
    PortDiscovery discovery(port, link, clock, devices, nullptr);
    const std::vector<int> ports = candidates.Ports();
    for (const int n : ports) {
        if (discovery.ProbePort(n)) {
            return n;
        }
    }
    // With no candidates nothing was probed, so the reason comes from the candidate list. With,
    // say, three silent candidates, the probes' own outcomes explain the failure.
    if (ports.empty()) {
        std::fprintf(stderr, "korvel-status: no port to search: %s\n",
                     candidates.WhyNone().c_str());
    } else {
        std::fprintf(stderr, "korvel-status: no module found (%s)\n",
                     discovery.DescribeOutcomes().c_str());
    }
    return std::nullopt;
}

// Prints a reading the running monitor has already taken and returns the exit status. Remarks go
// to stderr, so stdout holds nothing but "name: value" lines for scripts; a configuration remark
// does not change the status.
int PrintMonitorReading(const korvel::bus::MonitorBusClient::Reading& reading) {
    if (!reading.configuration.empty()) {
        std::fprintf(stderr, "korvel-status: the monitor's configuration: %s\n",
                     reading.configuration.c_str());
    }
    if (!reading.answering) {
        std::fprintf(stderr, "korvel-status: the running monitor does not reach the module: %s\n",
                     reading.unreachable.c_str());
        return 1;
    }
    for (const auto& [name, value] : reading.variables) {
        std::printf("%s: %s\n", name.c_str(), value.c_str());
    }
    return 0;
}

// Runs one mode and returns its exit status. The order of the tests is the precedence: a new pack,
// then a drill, then the history, then the running monitor's reading, and last a direct poll of
// the module. Each earlier mode returns before the port is opened here.
int Main(int argc, char** argv) {
    using namespace korvel;
    const auto start = FrontOptions::Start(
        argc, argv, {.port = true, .headless = false, .network = false, .history = true},
        "korvel-status", kUsage);
    // An int means that the start has already settled the outcome; it becomes the exit status as
    // it is.
    if (const int* status = std::get_if<int>(&start)) {
        return *status;
    }
    const FrontOptions& options = std::get<FrontOptions>(start);
    if (options.newPack) {
        if (const Failure refusal = bus::MonitorBusClient::NewPack(*options.newPack)) {
            std::fprintf(stderr, "korvel-status: %s\n", refusal.Describe().c_str());
            return 1;
        }
        std::printf("Pack %s: its record starts anew at the monitor's next cycle\n",
                    options.newPack->c_str());
        return 0;
    }
    if (options.drill) {
        const auto answer = bus::MonitorBusClient::Drill(options.sendFsd);
        if (!answer) {
            std::fprintf(stderr, "korvel-status: %s\n", answer.Error().Describe().c_str());
            return 1;
        }
        std::fputs(answer->report.c_str(), stdout);
        // The report is printed whether or not the drill passed. A failed drill and one that could
        // not run both exit with 1; the first leaves a report on stdout, the second a reason on
        // stderr.
        return answer->passed ? 0 : 1;
    }
    if (options.history || options.events || options.health) {
        // The machine's monitor serves its history to any user; a state folder named for
        // this run is read as it is.
        HistoryCommand::Remote fromMonitor;
        // Only the variable's presence counts: set to an empty value, it still leaves fromMonitor
        // default-constructed, and the command gets no way to ask the monitor.
        if (std::getenv("KORVEL_STATE_DIR") == nullptr) {
            fromMonitor = [](bool events, std::time_t since, std::time_t until,
                             history::HistoryExport::Format format, std::FILE* out) {
                using Format = history::HistoryExport::Format;
                // The format crosses to the monitor as a word; a value other than kCsv and kJson
                // is sent as "text".
                return bus::MonitorBusClient::History(events, since, until,
                                                      format == Format::kCsv    ? "csv"
                                                      : format == Format::kJson ? "json"
                                                                                : "text",
                                                      out);
            };
        }
        return HistoryCommand::Run(options, SettingsStore::DefaultDirectory() / "history.db",
                                   std::time(nullptr), stdout, stderr, fromMonitor);
    }
    // With a monitor running, the port is its own: the reading comes from it.
    if (!options.simulate && !options.port) {
        // Three outcomes: a failed call is reported and the module is read directly; a call that
        // succeeds without a reading falls through silently; a reading is printed and ends the run
        // with the port untouched. The first test is for the call's success, the second for the
        // reading inside it, hence the double dereference.
        const auto reading = bus::MonitorBusClient::Read();
        if (reading && *reading) {
            return PrintMonitorReading(**reading);
        }
        if (!reading) {
            std::fprintf(stderr, "korvel-status: %s; reading the module itself\n",
                         reading.Error().Describe().c_str());
        }
    }
    // `--port 3` gives 3 and skips the search; without the option the 0 leads to FindModule,
    // unless the simulator sets its own number below.
    int portNumber = options.port.value_or(0);  // 0: search
    std::optional<std::string> portDir = options.portDir;

    // Declared out here so that the simulator outlives the block that starts it. Being declared
    // before the port, it is also destroyed after it.
    std::unique_ptr<sim::BuiltinSimulator> simulator;
    if (options.simulate) {
        auto started = sim::BuiltinSimulator::Start(options.scenario);
        if (!started) {
            std::fprintf(stderr, "korvel-status: cannot start the simulator: %s\n",
                         started.Error().Describe().c_str());
            return 1;
        }
        simulator = std::move(*started);
        // The simulator's directory and number replace whatever --port-dir and --port gave, so a
        // simulated run opens the simulator's port and no other.
        portDir = simulator->PortDirectory().string();
        portNumber = sim::BuiltinSimulator::kPort;
    }

    // The map, the port and the link are each built on the one before. Locals go in reverse order,
    // so none outlives what it was built on; keep the declarations in this order.
    const PortMap portMap(PortMap::ResolveDirectory(portDir));
    CComPort port(portMap);
    Clock& clock = SystemClock::Instance();
    CMcuLink link(&port, clock);
    if (portNumber != 0) {
        if (!port.Open(portNumber, kModuleSpeed)) {
            std::string name = PortMap::PortName(portNumber);
            // The device path is added when the map has one; when it is empty, the port name
            // stands alone.
            if (const std::string path = portMap.DevicePath(portNumber); !path.empty()) {
                name += " (" + path + ")";
            }
            std::fprintf(stderr, "korvel-status: cannot open %s: %s\n", name.c_str(),
                         port.LastOpenError().Describe().c_str());
            return 1;
        }
    } else if (const auto found = FindModule(portMap, port, link, clock)) {
        // The port is not opened again; from here the number only serves to name it in the output.
        portNumber = *found;
    } else {
        return 1;
    }

    BatterySnapshot snapshot;
    // The poller's constructor takes these flags; Main does not look at them again. They and the
    // snapshot are declared before the poller so that they outlive it.
    std::atomic<bool> comok{false};
    std::atomic<bool> shutdownFlag{false};
    BatteryPoller poller(link, clock, snapshot, nullptr, comok, shutdownFlag,
                         BatteryPoller::Mode::kReadOnly);

    // The reset comes before the polls because a silent pack is not decoded below, yet its part of
    // the snapshot still goes into the status.
    for (int i = 0; i < BatterySnapshot::kPacks; ++i) {
        snapshot.ResetPack(i);
    }
    // The polls name packs 0 and 1 outright while the loops around them follow kPacks, so a change
    // to that count has to be matched here.
    poller.PollBattery(0);
    poller.PollBattery(1);
    ModuleStatus status;
    for (int i = 0; i < BatterySnapshot::kPacks; ++i) {
        // One live pack is enough: with pack 0 silent and pack 1 alive, only pack 1 is decoded,
        // answering becomes true and the exit status is 0.
        if (poller.Alive(i)) {
            poller.DecodeBattery(i);
            status.answering = true;
        }
    }
    port.Close();

    // This is a copy, so it has to come after the decoding loop; later changes to the local
    // snapshot would not reach the report.
    status.snapshot = snapshot;
    status.port = PortMap::PortName(portNumber);
    // The firmware number is taken from pack 0 alone, and only when its register is marked as
    // read. Otherwise the field keeps its default, even if pack 1 answered.
    if (poller.Registers(0).ok[reg::kFirmware]) {
        status.firmware = DisplayTexts::FirmwareNumber(snapshot.values[0].firmwareVersion);
    }
    // Tested only after status.port is filled in, since the message names the port.
    if (!status.answering) {
        std::fprintf(stderr, "korvel-status: no answer from the module on %s\n",
                     status.port.c_str());
        return 1;
    }
    std::fputs(StatusReport::Format(status).c_str(), stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return korvel::GuardedMain("korvel-status", [&] { return Main(argc, argv); });
}
