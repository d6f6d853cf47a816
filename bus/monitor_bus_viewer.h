#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bus/bus_connection.h"
#include "bus/display_property.h"
#include "link/lan_config_exchange.h"
#include "link/option_switches.h"
#include "monitor/module_steering.h"
#include "monitor/monitor_view.h"
#include "monitor/option_view.h"
#include "monitor/sys_log.h"
#include "monitor/tray_view.h"

namespace korvel::bus {

// A viewer of the monitor that owns the module (the system service): its pages, tray, log
// and notices follow the service's properties and signals, and its changes are the
// service's methods, which polkit may ask the user's password for. It never opens a port.
// When the service stops it says so once, shows the module as unknown and follows the
// service again when it returns.
//
// Everything runs on the thread that dispatches the connection (the window's), and the
// views are called there.
class MonitorBusViewer final : public ModuleSteering {
public:
    static constexpr const char* kWatched = "Watched by the system service";
    static constexpr const char* kStopped =
        "The Korvel system service stopped: this computer is not protected from a power cut "
        "until it runs again";
    static constexpr const char* kBack =
        "The Korvel system service runs again: this computer is protected";
    static constexpr const char* kUnknown = "Unknown: the system service is not running";
    static constexpr int kStoppedIcon = 103;

    struct Parts {
        MonitorView& view;
        TrayView& tray;
        CSysLog& log;
        OptionView* options = nullptr;  // the SETTING page's switches, if any
        std::function<void(std::int32_t)> showThreshold;
        // The history database the service keeps (readable by every user); empty for none.
        std::function<void(const std::string&)> historyFile;
        // Whether the service is there, each time that changes (and once at the start).
        std::function<void(bool)> presence;
    };

    // Who owns the service's name on `bus` now (its unique name); nothing when nobody does.
    static std::optional<std::string> ServiceOwner(sd_bus* bus);

    // Subscribes to the service's signals and follows it if it runs.
    MonitorBusViewer(Parts parts, std::unique_ptr<BusConnection> connection);
    ~MonitorBusViewer();
    MonitorBusViewer(const MonitorBusViewer&) = delete;
    MonitorBusViewer& operator=(const MonitorBusViewer&) = delete;

    // For the loop that dispatches it.
    BusConnection& Connection() { return *m_connection; }
    bool Following() const { return !m_owner.empty(); }

    // ModuleSteering: the service's methods.
    void SetOption(ModuleOption option, bool on, Done done) override;
    void SetThreshold(std::int32_t percent, Done done) override;
    void OpenPort(int number, Done done) override;
    void ClosePort(Done done) override;
    void ReadNetworkSettings(SettingsDone done) override;
    void SaveNetworkSettings(const LanConfig& config, Done done) override;
    void LoadNetworkDefaults(SettingsDone done) override;
    bool ModuleAnswering() const override { return Following() && m_answering; }

    // What the pages show while no service answers for the module.
    static ShownSheet UnknownSheet(const ShownSheet& last);

    // A reply, or nullptr with the failure.
    using Reply = std::function<void(sd_bus_message* reply, const std::string& failure)>;

private:
    void Follow(const std::string& owner);
    void Lost();
    void ApplyProperties(sd_bus_message* m);
    void ApplySheet(const ShownSheet& sheet);
    void ApplyTray();
    // `interactive`: polkit may ask the user's password for it (a change the user asked for).
    void Call(const char* interface, const char* method, std::function<int(sd_bus_message*)> append,
              Reply reply, bool interactive = true);
    static int OnOwnerChanged(sd_bus_message* m, void* self, sd_bus_error*);
    static int OnPropertiesChanged(sd_bus_message* m, void* self, sd_bus_error*);
    static int OnLogLine(sd_bus_message* m, void* self, sd_bus_error*);
    static int OnNotice(sd_bus_message* m, void* self, sd_bus_error*);
    // A signal from whoever owns the service's name now, and not from another caller.
    bool FromService(sd_bus_message* m) const;

    Parts m_parts;
    std::unique_ptr<BusConnection> m_connection;
    std::vector<sd_bus_slot*> m_matches;
    std::string m_owner;  // the service's unique name; empty while it is not there
    bool m_lost = false;  // the service went away, and the user was told
    bool m_logLoaded = false;
    std::uint64_t m_generation = 0;  // of the owner the pending replies were asked of
    ShownSheet m_sheet;
    std::optional<PortPanelModel> m_shownPanel;
    std::vector<std::string> m_pages;
    std::uint32_t m_moduleType = 0;
    bool m_answering = false;
    int m_trayIcon = 0;
    std::string m_trayTooltip;
};

}  // namespace korvel::bus
