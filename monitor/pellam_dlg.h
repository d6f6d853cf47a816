#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "link/battery_poller.h"
#include "link/battery_snapshot.h"
#include "link/mcu_link.h"
#include "link/serial_port.h"
#include "monitor/alarm_rules.h"
#include "monitor/battery_gauge.h"
#include "monitor/event_logger.h"
#include "monitor/event_memories.h"
#include "monitor/module_controls.h"
#include "monitor/module_reachability.h"
#include "monitor/monitor_view.h"
#include "monitor/port_candidates.h"
#include "monitor/port_discovery.h"
#include "monitor/port_search.h"
#include "monitor/power_off_decision.h"
#include "monitor/power_off_drill.h"
#include "monitor/power_off_request.h"
#include "monitor/report_board.h"
#include "monitor/status_indicators.h"
#include "monitor/sys_log.h"
#include "platform/clock.h"
#include "platform/device_list.h"
#include "platform/power_off.h"
#include "platform/settings_store.h"
#include "platform/task_inbox.h"
#include "platform/thread_checker.h"
#include "platform/users_warning.h"

namespace korvel {

// Everything the controller works with; it owns none of it.
struct MonitorParts {
    SerialPort& port;
    Clock& clock;
    SettingsStore& settings;
    DeviceList& devices;
    PortCandidates& candidates;  // where the search may probe
    PowerOff& powerOff;          // every way, in order
    MonitorView& view;
    CSysLog& log;
    AlarmRules* alarms = nullptr;        // the sheet's alarm rules, if any
    ModuleControls* controls = nullptr;  // every change to the module, whoever asks, if any
    // Once the power-off was taken: the front may end (a dry run, which nothing else ends).
    std::function<void()> postClose;
    ReportBoard* reports = nullptr;  // where each cycle's report is published, if any
    // Once a power-off is decided, before it is asked for: tells the network clients and
    // waits for the shutdown hook. Monitor thread.
    std::function<void(PowerOffRule)> beforePowerOff;
    UsersWarning* usersWarning = nullptr;  // the terminals' wall message, unless --no-wall
    // What the event log said, kept across a restart in the same boot, if anywhere.
    EventMemoryStore* memories = nullptr;
};

// The hidden controller: it owns the link, the snapshot, the poll, the flags and counters
// and the event and power-off rules, and runs the monitor loop:
//
//   cycle: run the posted tasks; wait 1000 ms; run them again; find the port (one probe a
//          cycle, only where the module can be: the port candidates); identify the module
//          once; poll A and B and decode them (or, with the port closed, wait 2000 ms and
//          show empty packs); build the display; decide on the power-off; publish the
//          cycle's one report (status and display) to the board and the views; then,
//          while a power-off is decided, ask for it (the port closed first), or wait
//          500 ms.
//
// This thread is the only one that speaks on the line: every other exchange with the
// module (an option switched, the port opened or closed, the network settings read or
// saved) is a task posted to it and run between two cycles.
//
// A power-off that every way refused is asked for again every cycle while its decision
// holds, with the port open again in between so that the cycle still reads the module;
// one that was taken closes the loop's cycle (RunCycle answers false) and, unless the
// front ends, is waited for a minute with the port closed before the monitor watches
// again and asks anew.
//
// About 5 s a cycle with the module present, about 3.8 s while searching. A device that
// went away under the open port starts
// the search again (the stored port first, then the scan, with the lost port tried again
// every cycle), so a bridge that comes back under another name is found; a port announced
// by hot-plug is probed first.
class CPellamDlg {
public:
    // How long a power-off that was taken may take before the monitor watches again.
    static constexpr std::chrono::seconds kPowerOffGrace{60};

    explicit CPellamDlg(MonitorParts parts);

    // Monitor thread.
    void MonitorThread();
    void ThreadStart();
    // One cycle; false when it ended in a power-off that was taken (postClose has run).
    bool RunCycle();
    void RequestStop() { m_stop.store(true); }

    // Any thread: the platform's power and device notices. They and every other change of
    // the controller's state from outside are posted, and the monitor thread takes them at
    // its cycle's start, so nothing it works with changes under it (a removal during the
    // identification, a Close during a poll). `portClosed` runs once the port is closed.
    void OnSuspendQuery(std::function<void()> portClosed = {});
    void OnResume();
    void OnDeviceArrival(const std::string& portName);
    void OnDeviceRemoval(const std::string& portName);
    // Any thread: runs `task` on the monitor thread at its next cycle's start (the SETTING
    // page's Open and Close).
    void Post(std::function<void()> task) { m_inbox.Post(std::move(task)); }
    // Monitor thread: takes the posted notices now; each cycle does so at its start.
    void RunNotices();

    // User-interface thread: the ignore message and the SETTING page's threshold.
    void OnIgnoreMessage(ModuleOption option, bool ignore);
    // Never below 5 %: a lower threshold would let the packs run flat.
    void SetShutdownThreshold(std::int32_t percent);
    // The time and run-time policies, in minutes; 0 switches one off. Any thread.
    void SetOnBatteryMinutes(int minutes) { m_decision.OnBattery().SetMinutes(minutes); }
    void SetRuntimeMinutes(int minutes) { m_decision.Runtime().SetMinutes(minutes); }
    // Monitor thread: a new pack in place `pack`; its record starts anew, here and stored.
    void StartOverPack(int pack);

    bool WriteStoredPort();
    // Before the monitor thread starts: a first report, of a module not heard yet, so that
    // what is read before the first cycle (the bus's properties) shows the threshold and
    // policies in force rather than zeros.
    void PublishBeforeTheFirstCycle();
    // Any thread: what the reports say of the configuration (ModuleStatus::configuration).
    void SetConfigurationProblem(std::string problem);

    // The link the module's network settings are read and written through, on the monitor
    // thread between cycles (tasks posted to it).
    CMcuLink& Link() { return m_link; }
    const BatterySnapshot& Snapshot() const { return m_snapshot; }
    const BatteryPoller& Poller() const { return m_poller; }
    std::optional<int> CurrentPort() const;
    bool PortFound() const { return m_portFound.load(); }
    bool Identified() const { return m_identified.load(); }
    // The module's shutdown request has been answered.
    bool ShutdownFlag() const { return m_shutdown.load(); }
    bool ComOk() const { return m_comok.load(); }
    const LowCapacityRule& LowCapacity() const { return m_decision.LowCapacity(); }
    const PowerOffDecision& Decision() const { return m_decision; }
    // Monitor thread: a drill's decision, as if the low-capacity rule had fired: its line and
    // the wall message (called off again at once), and what the drill works with; refused
    // while a power-off is decided or warned of, which a drill would confuse.
    Expected<PowerOffDrill::Start> BeginDrill();
    // A power-off was decided and no way has taken it: the machine is still up against the
    // monitor's will. Any thread.
    bool PowerOffOutstanding() const { return m_powerOffOutstanding.load(); }

private:
    void FindPort();
    void Identify();
    void PollModule();
    void ShowClosedPort();
    void OnDeviceLost();
    // The device of port `lost` went away: the module is looked for again.
    void SearchAgain(int lost);
    void RemoveDevice(const std::string& portName);
    // Whether the module answered this cycle, and what to tell when it has not for long.
    bool AnsweredThisCycle() const;
    std::string UnreachableReason() const;
    // The cycle's display: the events and indicators the readings changed, then the pages.
    DisplayModel UpdateDisplay();
    StatusPageModel UpdateIndicators(bool portOpen);
    // Keeps what the event log said, when it changed, for a restart.
    void RememberEvents();
    // The cycle's report, published and shown.
    void Publish(bool answered, DisplayModel display);
    ModuleStatus StatusOf(bool answered) const;
    void TrackReachability(bool answered);
    void RestoreGaugeRecords();
    void SaveGaugeRecord(int pack);
    // Each span counted is a line of the log, and so of the history: the pack's record
    // over the months.
    void SayCount(int pack);
    // A pack pulled and put back whose first span since differs much from its record is
    // perhaps another pack: the monitor says so, once, and leaves the word to the owner.
    void WatchReturn(int pack);
    static constexpr double kOtherPackShare = 0.15;
    // The gauge fed with the cycle's readings; its records written when they moved, its
    // run time given to the run-time rule.
    void UpdateGauge(bool answered);
    void AdviseReplacement(int pack, const PackFigures& figures);
    // The cycle's power-off step: runs the rules and says what they decided; true while a
    // power-off is decided.
    bool DecidePowerOff(bool answered);
    void SayPowerOffStep(const PowerOffDecision::Step& step, bool answered);
    // Asks for the decided power-off with the port closed; false when it was taken.
    bool RequestPowerOff();
    // After a taken power-off that has not come: the port open again, the decision in force.
    void AwaitPowerOff();
    void ReopenPort(std::optional<int> port);

    MonitorParts m_parts;
    SerialPort& m_port;
    Clock& m_clock;
    CMcuLink m_link;
    PortDiscovery m_discovery;
    PortSearch m_search;
    BatterySnapshot m_snapshot;
    std::atomic<bool> m_comok{false};
    std::atomic<bool> m_shutdown{false};
    bool m_moduleAskingSaid = false;  // the module's asking before its answer was said
    EventMemories m_savedMemories;    // as the store holds them
    BatteryPoller m_poller;
    EventLogger m_events;
    StatusIndicators m_indicators;
    PowerOffDecision m_decision;
    BatteryGauge m_gauge;
    GaugeFigures m_figures;  // this cycle's
    // The records as last written to the settings: written again when they have moved.
    std::array<BatteryGauge::Record, BatterySnapshot::kPacks> m_savedRecords{};
    // Whether a pack's replacement was advised this run: once, until its health recovers
    // (a new pack's record).
    std::array<bool, BatterySnapshot::kPacks> m_replaceSaid{};
    std::array<bool, BatterySnapshot::kPacks> m_away{};
    bool m_recordsUnwritten = false;  // said once
    // The record of a pack that came back, until its first span since is counted.
    std::array<std::optional<BatteryGauge::Record>, BatterySnapshot::kPacks> m_returned{};
    PowerOffRequest m_request;
    TaskInbox m_inbox;
    ThreadChecker m_monitorThread;

    // Written by the monitor thread alone; others may read them.
    std::atomic<int> m_currentPort{0};  // 0: none found yet
    std::atomic<bool> m_portFound{false};
    std::atomic<bool> m_identified{false};
    std::atomic<bool> m_stop{false};

    // Monitor thread's own.
    SheetLayout m_layout;
    ModuleReachability m_reachability;
    bool m_firmwareKnown = false;
    bool m_polled = false;             // this cycle polled both packs
    bool m_portFromStore = false;      // the port found is the stored one
    bool m_everReported = false;       // the module has reported DC input since the start
    bool m_silent = false;             // the module has been silent a minute and not back yet
    bool m_powerOffAnnounced = false;  // the decision in force was told and prepared for
    mutable std::mutex m_configurationMutex;
    std::string m_configurationProblem;
    std::atomic<bool> m_powerOffOutstanding{false};
};

}  // namespace korvel
