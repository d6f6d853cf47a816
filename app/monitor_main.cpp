// korvel-monitor: watches the Korvel module, logs and warns, and powers the machine off
// before the packs run flat. --headless runs it without a desktop, as text.

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/front_options.h"
#include "app/text_views.h"
#include "link/com_port.h"
#include "monitor/alarm_rules.h"
#include "monitor/pellam_dlg.h"
#include "monitor/sys_log.h"
#include "platform/debug_trace.h"
#include "platform/device_monitor.h"
#include "platform/dry_run_power_off.h"
#include "platform/event_loop.h"
#include "platform/logind_power_off.h"
#include "platform/message_box.h"
#include "platform/port_map.h"
#include "platform/settings_store.h"
#include "platform/single_instance.h"
#include "platform/sleep_monitor.h"
#include "platform/stoppable_clock.h"
#include "platform/system_clock.h"
#include "platform/udev_device_list.h"
#include "sim/builtin_simulator.h"

namespace {

constexpr const char* kUsage =
    "Usage: korvel-monitor --headless [OPTION]...\n"
    "Watch the Korvel battery backup module: find its port, poll both packs, log what\n"
    "happens, warn, and power the machine off before the packs run flat.\n"
    "\n"
    "Options:\n"
    "  --headless           run without a desktop: log lines, tray changes and notices go\n"
    "                       to standard output, message boxes to standard error\n"
    "  --port-dir DIR       directory of comN links naming port devices (default\n"
    "                       $KORVEL_PORT_DIR, else /etc/korvel-monitor/ports)\n"
    "  --simulate           watch the built-in module simulator on a pseudo-terminal\n"
    "                       (implies --dry-run-poweroff)\n"
    "  --scenario NAME|FILE the simulator's scenario (see korvel-sim --list-scenarios)\n"
    "  --dry-run-poweroff   print the power-off request instead of making it\n"
    "  --debug              print the debug traces on standard error\n"
    "  --help               print this help and exit\n"
    "  --version            print the version and exit\n"
    "\n"
    "Settings (the module's last port, the shutdown threshold) live in\n"
    "$KORVEL_STATE_DIR, else /var/lib/korvel-monitor for root, else\n"
    "$XDG_STATE_HOME/korvel-monitor.\n";

int BadUsage(const std::string& message) {
    std::fprintf(stderr, "korvel-monitor: %s (see --help)\n", message.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace korvel;
    std::string error;
    auto parsed = FrontOptions::Parse(argc, argv, {.port = false, .headless = true}, &error);
    if (!parsed) {
        return BadUsage(error);
    }
    FrontOptions& o = *parsed;
    if (o.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (o.version) {
        std::puts("korvel-monitor 2.2.0");
        return 0;
    }
    if (!o.headless) {
        return BadUsage("this build has no window front yet; run it with --headless");
    }
    if (o.debug) {
        DebugTrace::ToStderr();
    }

    // Signals are taken by one thread, which ends the loop; every other thread blocks them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    TextViews views(stdout, stderr);
    MessageBox::SetPresenter([&views](const std::string& text, const std::string& caption) {
        views.MessageBox(text, caption);
    });

    SingleInstance instance(SingleInstance::DefaultDirectory());
    switch (instance.Acquire(&error)) {
        case SingleInstance::Result::kHandedOver:
            std::puts("korvel-monitor: already running; asked it to come to the front");
            return 0;
        case SingleInstance::Result::kError:
            views.Note("no single-instance lock: " + error);
            break;
        case SingleInstance::Result::kFirst:
            if (!error.empty()) {
                views.Note(error);
            }
            break;
    }

    std::unique_ptr<sim::BuiltinSimulator> simulator;
    std::optional<SettingsStore> settings;
    if (o.simulate) {
        simulator = sim::BuiltinSimulator::Start(o.scenario, &error);
        if (!simulator) {
            std::fprintf(stderr, "korvel-monitor: cannot start the simulator: %s\n", error.c_str());
            return 1;
        }
        o.portDir = simulator->PortDirectory().string();
        o.dryRun = true;
        // A simulated module must not leave its port behind for the real one.
        if (std::getenv("KORVEL_STATE_DIR") == nullptr) {
            settings.emplace(simulator->PortDirectory() / "state");
        }
    }
    if (!settings) {
        settings.emplace(SettingsStore::DefaultDirectory());
    }

    const PortMap portMap(PortMap::ResolveDirectory(o.portDir));
    CComPort port(portMap);
    UdevDeviceList devices(portMap);
    DryRunPowerOff dryRunPowerOff(stdout);
    LogindPowerOff logindPowerOff;
    PowerOff& powerOff = o.dryRun ? static_cast<PowerOff&>(dryRunPowerOff) : logindPowerOff;

    CSysLog log;
    log.SetView(&views);
    EventLoop loop(SystemClock::Instance());
    StoppableClock clock;
    AlarmRules alarms(loop, views, views, log);

    CPellamDlg* controller = nullptr;
    CPellamDlg dlg(MonitorParts{.port = port,
                                .clock = clock,
                                .settings = *settings,
                                .devices = devices,
                                .powerOff = powerOff,
                                .view = views,
                                .log = log,
                                .alarms = &alarms,
                                .options = nullptr,
                                .lan = nullptr,
                                .postClose = [&loop, &controller] {
                                    loop.Post([&loop, &controller] {
                                        controller->OnClose();
                                        loop.Quit();
                                    });
                                }});
    controller = &dlg;

    SleepMonitor sleepMonitor(
        [&loop, &dlg] {
            // The suspend waits until the port is closed.
            auto done = std::make_shared<std::promise<void>>();
            auto finished = done->get_future();
            loop.Post([&dlg, done] {
                dlg.OnSuspendQuery();
                done->set_value();
            });
            finished.wait_for(std::chrono::seconds(5));
        },
        [&loop, &dlg] { loop.Post([&dlg] { dlg.OnResume(); }); });
    if (!sleepMonitor.Start(&error)) {
        views.Note("no suspend and resume notices: " + error);
    }
    auto onDevice = [&loop, &dlg, &portMap](bool arrived) {
        return [&loop, &dlg, &portMap, arrived](const std::string& devnode) {
            const int number = portMap.PortNumber(devnode);
            if (number == 0) {
                return;
            }
            const std::string name = PortMap::PortName(number);
            loop.Post([&dlg, name, arrived] {
                if (arrived) {
                    dlg.OnDeviceArrival(name);
                } else {
                    dlg.OnDeviceRemoval(name);
                }
            });
        };
    };
    DeviceMonitor deviceMonitor(onDevice(true), onDevice(false));
    if (!deviceMonitor.Start(&error)) {
        views.Note("no hot-plug notices (" + error +
                   "); a port whose device went away is tried again every cycle");
    }
    instance.ListenForShowRequests(
        [&views] { views.Note("another start asked for the window; this monitor runs headless"); });

    std::thread signalThread([&signals, &loop] {
        int received = 0;
        sigwait(&signals, &received);
        loop.Quit();
    });
    signalThread.detach();

    alarms.Start();
    std::thread monitorThread([&dlg] { dlg.MonitorThread(); });
    loop.Run();

    clock.Stop();
    dlg.RequestStop();
    monitorThread.join();
    return 0;
}
