#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/event_memory_file.h"
#include "app/front_options.h"
#include "app/platform_watch.h"
#include "app/power_off_ways.h"
#include "bus/monitor_bus_service.h"
#include "history/history_recorder.h"
#include "history/history_writer.h"
#include "hooks/event_hooks.h"
#include "link/com_port.h"
#include "monitor/alarm_rules.h"
#include "monitor/module_controls.h"
#include "monitor/module_ports.h"
#include "monitor/monitor_view.h"
#include "monitor/monitor_view_tee.h"
#include "monitor/option_ignore_windows.h"
#include "monitor/option_view.h"
#include "monitor/pellam_dlg.h"
#include "monitor/power_off_sequence.h"
#include "monitor/report_board.h"
#include "monitor/sys_log.h"
#include "monitor/tray_view.h"
#include "monitor/tray_view_tee.h"
#include "monitor/wake_schedule.h"
#include "nut/nut_server.h"
#include "platform/event_loop.h"
#include "platform/port_map.h"
#include "platform/rtc_wake_alarm.h"
#include "platform/settings_store.h"
#include "platform/state_lock.h"
#include "platform/stoppable_clock.h"
#include "platform/system_clock.h"
#include "platform/udev_device_list.h"
#include "sim/builtin_simulator.h"
#include "web/web_server.h"

namespace korvel {

// The views a front gives the monitor, and where it says what the platform cannot do.
struct FrontViews {
    MonitorView& monitor;
    TrayView& tray;
    SheetView& sheet;
    std::function<void(const std::string&)> note;
    // The SETTING page's option switches, if any; told from the monitor thread.
    OptionView* options = nullptr;
};

// What both fronts run: the port and its map, the controller with its monitor thread, the
// alarm rules, the power-off, and the platform's sleep and hot-plug notices, all handed to
// the controller's own loop. The loop plays the hidden main window: the notices, the close
// request and the alarm timers all run on it, one at a time.
class MonitorRuntime {
public:
    // Starts the built-in simulator for --simulate, picks the settings store and takes its
    // folder's lock, starts the journal's entries, the history, the event hook for
    // --on-event; nothing, with `error` set, when one cannot start or another monitor holds
    // the state folder.
    static Expected<std::unique_ptr<MonitorRuntime>> Create(FrontOptions options);
    ~MonitorRuntime();

    // Makes the controller and the alarm rules on the views; the log's own view is set
    // separately. The pages can then be connected to the controller.
    void Wire(const FrontViews& views);
    // Starts the platform notices, the network server for --nut-listen, the web server for
    // --http-listen, the alarm rules and the monitor thread.
    void Start();
    // The loop's thread: a configuration read again that passed its checks. What changed is
    // applied while the poll goes on (the listen addresses, the NUT users file read again,
    // the event program, the power-off policies, the wait for the NUT clients, the
    // history's bounds); what only a start can change is said to wait for one.
    void Reconfigure(const FrontOptions& next);
    // The loop's thread: a configuration that did not pass: the running settings stay, and
    // each problem is said loudly.
    void RefuseConfiguration(const std::vector<std::string>& problems);
    // Said loudly once the views are there: what the configuration file got wrong.
    void SetStartProblems(std::vector<std::string> problems) {
        m_startProblems = std::move(problems);
    }
    // Runs the loop on the calling thread until Stop (or a dry run's power-off).
    void RunLoop();
    // Ends the loop and the monitor thread.
    void Stop();

    CSysLog& Log() { return m_log; }
    EventLoop& Loop() { return m_loop; }
    AlarmRules& Alarms() { return *m_alarms; }
    CPellamDlg& Controller() { return *m_controller; }
    Clock& MonitorClock() { return m_clock; }
    SettingsStore& Settings() { return *m_settings; }
    ModuleControls& Controls() { return *m_controls; }
    // Where the history is kept (whether or not this run writes it), and whether it does.
    std::filesystem::path HistoryFile() const;
    bool KeepsHistory() const { return m_historyWriter != nullptr; }
    // Whether the module answered the last cycle.
    bool ModuleAnswering() const { return m_reports.Latest()->status.answering; }
    // The front's exit status once the monitor has stopped: a failure while a power-off it
    // decided was never taken, so that the service manager starts it again; else `status`.
    int ExitStatus(int status);

private:
    explicit MonitorRuntime(FrontOptions options);
    // Each service's start and stop; a stop takes it off the loop.
    // What runs between the decision and the power-off, on what this run has (the NUT
    // server, the hooks, the history). Monitor thread.
    PowerOffSequence MakePowerOffSequence();
    // A power-off drill on a thread of its own (one at a time: the bus asks for no second
    // before the first is done); `done` gets its report there.
    void StartDrill(bool sendFsd, bus::MonitorBusService::Parts::DrillDone done);
    Expected<PowerOffDrill::Report> RunDrill(bool sendFsd);
    // The administrator's power-off policies, over those users chose; after a reload from
    // `before`, for one no longer set by the administrator, the one users chose.
    void ApplyAdministratorPolicies(const FrontOptions* before);
    // How the administrator set `key` ("in FILE:LINE"), if so: users cannot change it.
    std::optional<std::string> AdministratorSet(std::string_view key) const;
    static std::string Summary(const std::vector<std::string>& problems);
    // A warning in the log, the journal and to the front.
    void Trouble(const std::string& text);
    void StartNetworkServer();
    // The users file, if the options name one for a server that listens; trouble is said.
    std::optional<nut::NutUsers> LoadNutUsers();
    void StopNetworkServer();
    // The web server for --http-listen: an address it cannot have is said, and it goes on.
    void StartWebServer();
    void StopWebServer();
    void StartEventHooks();
    // Gives the hook the options' program, or turns it off; why it is off, if it must be.
    std::string SetHookProgram();
    void StopEventHooks();
    void StartLogListeners();
    // Publishes the monitor on the system bus; says so when it cannot, and goes on.
    void StartBusService();
    // What the module last showed, for the lines written outside the monitor's cycle.
    EventReadings LatestReadings() const;
    // The service's wake alarm: what the last power-off set, read at the start (said when
    // this boot is its start); forgotten once DC input is seen; set before a power-off.
    // Monitor thread, but for the start.
    void StartWakeSchedule();
    void ForgetWakeAlarmOnDc(const ModuleStatus& status);
    void ArmWakeAlarm();

    FrontOptions m_options;              // the loop's thread's, once started
    std::atomic<int> m_hostSyncSeconds;  // read by the power-off on the monitor thread
    std::atomic<int> m_wakeMinutes;      // so is this
    std::optional<WakeSchedule> m_wake;  // the service's only
    std::optional<RtcWakeAlarm> m_rtc;
    std::filesystem::path m_wakeFile;
    mutable std::mutex m_setByMutex;
    std::map<std::string, std::string, std::less<>> m_setBy;  // m_options.setBy, any thread
    std::vector<std::string> m_startProblems;
    // A port folder named at the start (not the default) that is not there.
    std::string m_portFolderProblem;
    std::string m_hookProblem;
    std::function<void(const std::string&)> m_note;
    std::unique_ptr<sim::BuiltinSimulator> m_simulator;
    std::optional<SettingsStore> m_settings;
    std::optional<StateLock> m_stateLock;
    std::string m_stateLockProblem;  // said once the views are there
    std::optional<PortMap> m_portMap;
    std::optional<CComPort> m_port;
    std::optional<UdevDeviceList> m_devices;
    std::optional<ModulePorts> m_candidates;
    std::optional<PowerOffWays> m_powerOffWays;
    CSysLog m_log;
    // Right after the log, the log's listeners: they go after everything that writes to it
    // (the hooks' runner writes how its runs ended, so it goes before the history).
    std::unique_ptr<history::HistoryWriter> m_historyWriter;
    std::unique_ptr<history::HistoryRecorder> m_history;
    std::unique_ptr<hooks::EventHooks> m_hooks;
    EventLoop m_loop{SystemClock::Instance()};
    std::optional<TrayViewTee> m_trayView;
    std::optional<MonitorViewTee> m_monitorView;
    StoppableClock m_clock;
    std::optional<AlarmRules> m_alarms;
    ReportBoard m_reports;
    std::unique_ptr<nut::NutServer> m_nutServer;
    std::unique_ptr<web::WebServer> m_webServer;
    // The event log's memories, for a restart of the service in the same boot.
    std::unique_ptr<EventMemoryFile> m_eventMemories;
    std::optional<CPellamDlg> m_controller;
    std::optional<OptionIgnoreWindows> m_ignoreWindows;
    std::optional<ModuleControls> m_controls;
    // After the loop it posts to and the controls it changes; before the monitor thread
    // that feeds it, which Stop() ends first.
    std::unique_ptr<bus::MonitorBusService> m_busService;
    std::optional<std::size_t> m_busListener;  // the service's listener on the log
    std::optional<PlatformWatch> m_platformWatch;
    std::thread m_monitorThread;
    std::thread m_drillThread;
    std::atomic<bool> m_stopping{false};
};

}  // namespace korvel
