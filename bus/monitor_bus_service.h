#pragma once

#include <systemd/sd-bus.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bus/bus_connection.h"
#include "bus/display_property.h"
#include "bus/polkit_authority.h"
#include "history/export_job.h"
#include "link/lan_config_exchange.h"
#include "link/mcu_link.h"
#include "monitor/cycle_report.h"
#include "monitor/log_event.h"
#include "monitor/module_controls.h"
#include "monitor/monitor_view.h"
#include "monitor/power_off_drill.h"
#include "monitor/status_values.h"
#include "monitor/sys_log.h"
#include "monitor/tray_view.h"
#include "platform/event_loop.h"

namespace korvel::bus {

// The monitor on the system bus (org.korvel_monitor.Monitor1.xml): the module's state as
// properties, the log's lines and the notices as signals, and the changes a user may make
// as methods, each asked of polkit and then made through the monitor's controls. It lives
// on the event loop's thread; the monitor's other threads hand it what they have through
// the On* calls and the views' calls, which post to the loop.
class MonitorBusService final : public TrayView, public MonitorView {
public:
    struct Parts {
        EventLoop& loop;
        CSysLog& log;
        ModuleControls& controls;
        std::filesystem::path history;  // the history database; empty when none is kept
        // The module's network settings go over the monitor's link, on the monitor's own
        // thread (the only one that speaks on the line), between its cycles: a save may
        // take half a minute.
        CMcuLink& link;
        std::function<void(std::function<void()>)> runOnMonitor;
        Clock& clock;
        // Runs a power-off drill (sending FSD to the NUT clients when asked) off the loop's
        // thread and hands its report, or why it could not run, to `done` on any thread.
        // Empty: this monitor runs none.
        using DrillDone = std::function<void(Expected<PowerOffDrill::Report>)>;
        std::function<void(bool sendFsd, DrillDone done)> drill;
    };

    // Connects to the system bus, serves the object and takes the name; why not when any of
    // it fails (no bus, the name held, the bus's policy refusing it).
    static Expected<std::unique_ptr<MonitorBusService>> Start(Parts parts);
    ~MonitorBusService() override;
    MonitorBusService(const MonitorBusService&) = delete;
    MonitorBusService& operator=(const MonitorBusService&) = delete;

    // The service's connection, for others on the loop that watch the bus (the sleep
    // notices): one connection for the whole daemon.
    sd_bus* Bus() const { return m_connection->Get(); }

    // Any thread. The report the monitor publishes once a cycle: its status and display
    // become the properties, and those that changed since the last one (with the option
    // and tray changes in between) are announced together.
    void OnReport(CycleReportPtr report);
    void OnLogEvent(const LogEvent& event);
    void OnOptionState(ModuleOption option, bool on);
    // The tray's icon and tooltip become properties, its notices signals.
    void SetTrayIcon(int icon, const std::string& tooltip) override;
    void ShowBalloon(const std::string& title, const std::string& text, int iconKind,
                     int timeoutMs) override;
    void HideBalloon() override {}
    // The port group becomes part of the Display property, for the viewers that draw it
    // (the pages' display comes with the report); the module's answering again or not a
    // notice.
    void SelectPortItem(int index) override;
    void SetPortStatus(const std::string& text, Rgb colour) override;
    void ApplyLayout(const SheetLayout&) override {}
    void ShowPortSelection(bool show) override;
    void SetPortIndicatorPicture(int picture) override;
    void ApplyDisplay(const DisplayModel&) override {}
    void ShowNotice(const std::string& text, Notice kind) override;

    // What the properties show; one per cycle.
    struct Published {
        ModuleStatus status;
        std::vector<StatusValue> variables;  // the table's values
        std::int64_t answeringSince = 0;     // when Answering last changed (Unix time)
        std::array<bool, 3> options{};       // by ModuleOption: on as the module reports
        int trayIcon = 0;
        std::string trayTooltip;
        ShownSheet sheet;
        std::string historyFile;
    };

private:
    MonitorBusService(Parts parts, std::unique_ptr<BusConnection> connection);

    void Announce();
    // Changes the port group as shown, and announces it at once: it changes on a user's
    // Open or Close, who waits for it, not once a cycle.
    void ChangePortPanel(std::function<void(PortPanelModel&)> change);
    void EmitNotice(const std::string& title, const std::string& text, int iconKind);
    // The method calls; each answers at once or, after polkit, later.
    static int SetOption(sd_bus_message* call, void* self, sd_bus_error* error);
    static int SetLowCapacityThreshold(sd_bus_message* call, void* self, sd_bus_error* error);
    static int SetPowerOffPolicy(sd_bus_message* call, void* self, sd_bus_error* error);
    static int NewPack(sd_bus_message* call, void* self, sd_bus_error* error);
    static int OpenPort(sd_bus_message* call, void* self, sd_bus_error* error);
    static int ClosePort(sd_bus_message* call, void* self, sd_bus_error* error);
    static int LogLines(sd_bus_message* call, void* self, sd_bus_error* error);
    static int VariableTexts(sd_bus_message* call, void* self, sd_bus_error* error);
    static int History(sd_bus_message* call, void* self, sd_bus_error* error);
    static int ReadNetworkSettings(sd_bus_message* call, void* self, sd_bus_error* error);
    static int SaveNetworkSettings(sd_bus_message* call, void* self, sd_bus_error* error);
    static int LoadNetworkDefaults(sd_bus_message* call, void* self, sd_bus_error* error);
    static int Drill(sd_bus_message* call, void* self, sd_bus_error* error);
    void RunDrill(sd_bus_message* call, bool sendFsd);
    // Runs `exchange` with the module on the monitor's thread, then answers `call` on the
    // loop with what it wrote into the reply (or its failure). One at a time: a second call
    // while one runs is refused.
    // `then` runs on the loop after an exchange that went well.
    using Exchange = std::function<std::string(LanConfigExchange&, sd_bus_message* reply)>;
    int RunExchange(sd_bus_message* call, Exchange exchange, sd_bus_error* error,
                    std::function<void()> then = {});
    // `said`, when the change is made: the log's line for it, which names the caller.
    void ExchangeWhenAllowed(sd_bus_message* call, const char* action, Exchange exchange,
                             std::string said);
    void Said(const std::string& change, sd_bus_message* call);
    // A read of the network settings: from the module, or from its last answer when that is
    // recent (a caller asking in a loop must not stretch the poll, which the exchange
    // holds up).
    void ReadSettings(sd_bus_message* call);
    // The settings the module gave last, and until when they are given again; forgotten
    // when a save changes them. A read holds the line for seconds, so its answer serves
    // until the poll has had the line kSettingsLineShare - 1 times as long (a read's share
    // of the line is then at most 1 / kSettingsLineShare), and at least 30 s.
    static constexpr std::chrono::seconds kSettingsReadAgainAfter{30};
    static constexpr int kSettingsLineShare = 100;
    std::optional<LanConfig> m_lastSettings;
    Clock::time_point m_lastSettingsUntil{};
    static int GetProperty(sd_bus* bus, const char* path, const char* interface,
                           const char* property, sd_bus_message* reply, void* self,
                           sd_bus_error* error);
    // Runs `change` once polkit allows `action`, then answers the call with its result (no
    // failure: success); a refusal answers NotAuthorized and runs nothing.
    using Change = std::function<void(std::function<void(const Failure&)> reply)>;
    void Authorized(sd_bus_message* call, const char* action, Change change, std::string said = {});
    // Runs `then`, which answers the call itself, once polkit allows `action`.
    void WhenAllowed(sd_bus_message* call, const char* action, std::function<void()> then);

    static MonitorBusService* Self(void* userdata) {
        return static_cast<MonitorBusService*>(userdata);
    }

    static const sd_bus_vtable kVtable[];

    Parts m_parts;
    std::unique_ptr<BusConnection> m_connection;
    std::unique_ptr<PolkitAuthority> m_polkit;
    sd_bus_slot* m_slot = nullptr;
    Published m_published;
    Published m_announced;
    bool m_haveStatus = false;
    bool m_exchangeBusy = false;
    bool m_drillBusy = false;
    // The history exports being made (kMaxHistoryExports at once, Busy beyond: each holds a
    // thread), each answered once its range is measured and kept until its thread is done.
    struct Export {
        std::unique_ptr<history::ExportJob> job;
        std::unique_ptr<sd_bus_message, sd_bus_message* (*)(sd_bus_message*)> call;
    };
    void ExportSettled(int id);
    std::map<int, Export> m_exports;
    int m_lastExport = 0;
    // Whether the service is still there for a task posted to the loop.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace korvel::bus
