#pragma once

#include <ctime>
#include <functional>

#include "monitor/pellam_dlg.h"
#include "monitor/sys_log.h"
#include "platform/settings_store.h"
#include "tests/support/monitor_fakes.h"
#include "tests/support/temp_dir.h"

namespace korvel::test {

// Everything a controller needs besides its port and clock, each part recording what the
// controller did with it: a settings folder of its own, the hot-plug list, a power-off
// that powers nothing off, the terminals' warning, the monitor view and a log with a fixed time.
class ControllerRig {
public:
    // The pages a test gives the controller, and what a close request does.
    struct Pages {
        AlarmRules* alarms = nullptr;
        ModuleControls* controls = nullptr;
        std::function<void()> postClose = [] {};
        PortCandidates* candidates = nullptr;  // else a scan of ports 1 to 16
        std::function<void(PowerOffRule)> beforePowerOff = [](PowerOffRule) {};
    };

    // `powerOffPort` is the port whose state each power-off request records.
    explicit ControllerRig(const SerialPort& powerOffPort) : powerOff(powerOffPort) {}

    MonitorParts Parts(SerialPort& port, Clock& clock, Pages pages) {
        return MonitorParts{
            .port = port,
            .clock = clock,
            .settings = settings,
            .devices = devices,
            .candidates = pages.candidates != nullptr ? *pages.candidates : candidates,
            .powerOff = powerOff,
            .view = view,
            .log = log,
            .alarms = pages.alarms,
            .controls = pages.controls,
            .postClose = std::move(pages.postClose),
            .reports = nullptr,
            .beforePowerOff = std::move(pages.beforePowerOff),
            .usersWarning = &usersWarning,
            .memories = nullptr};
    }
    MonitorParts Parts(SerialPort& port, Clock& clock) { return Parts(port, clock, Pages{}); }

    TempDir dir;
    SettingsStore settings{dir.Path()};
    FakeDeviceList devices;
    ScanPorts candidates;
    RecordingPowerOff powerOff;
    RecordingUsersWarning usersWarning;
    RecordingMonitorView view;
    CSysLog log{[] { return std::time_t{0}; }};
};

}  // namespace korvel::test
