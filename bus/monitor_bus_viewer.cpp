/*
 * Keeps a viewer's views, tray and log in step with the monitor service on the bus and sends the
 * user's changes to it. The constructor subscribes to the signals and then goes to Follow or Lost,
 * as later owner changes do. Follow fetches the properties and the log so far; from then on
 * ApplyProperties, OnLogLine and OnNotice bring in the news. m_owner decides whose signals count,
 * and m_generation which fetched replies are still current. Requests to the service go through
 * Call, which does not wait for the answer but hands it, or the failure to send, to a callback.
 */
#include "bus/monitor_bus_viewer.h"

#include <cstdlib>
#include <cstring>

#include "bus/bus_names.h"
#include "bus/network_settings.h"
#include "monitor/alarm_rules.h"
#include "monitor/colours.h"
#include "monitor/sheet_layout.h"
#include "monitor/status_indicators.h"

namespace korvel::bus {
namespace {

constexpr const char* kDBus = "org.freedesktop.DBus";
// The first line of every tray tooltip.
constexpr const char* kTrayTitle = "Korvel Smart Battery Monitor";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
// A change may wait on the user's password (polkit's agent) and a network save on the
// module for half a minute.
constexpr std::uint64_t kCallTimeoutUs = 5ULL * 60 * 1000 * 1000;

// A failed call in the user's words.
std::string FailureText(const sd_bus_error* error) {
    const std::string message = error->message != nullptr ? error->message : "no reason given";
    if (sd_bus_error_has_name(error, kErrorNotAuthorized)) {
        return "The system service did not allow it: " + message;
    }
    if (sd_bus_error_has_name(error, SD_BUS_ERROR_SERVICE_UNKNOWN) ||
        sd_bus_error_has_name(error, SD_BUS_ERROR_NAME_HAS_NO_OWNER)) {
        return std::string("The system service is not running: nothing was changed");
    }
    return message;
}

// The user's answer and the call's own data, freed with the call's slot.
struct PendingCall {
    // The text is empty on success. When the call could not even be sent there is no message, and
    // the first argument is null.
    std::function<void(sd_bus_message*, const std::string&)> reply;
};

// Refusals and timeouts arrive here too, as error messages. `pending` is not deleted here: the
// slot's destroy callback does that when the slot goes.
int OnReply(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* pending = static_cast<PendingCall*>(data);
    const sd_bus_error* error = sd_bus_message_get_error(m);
    pending->reply(m, error != nullptr ? FailureText(error) : std::string());
    return 0;
}

void FreePending(void* data) {
    delete static_cast<PendingCall*>(data);
}

}  // namespace

// Blocks until the bus answers. The result is the owner's unique name, such as :1.42, not the
// well-known one; it is empty when nobody owns the name, which the bus reports as an error.
std::optional<std::string> MonitorBusViewer::ServiceOwner(sd_bus* bus) {
    sd_bus_message* reply = nullptr;
    const char* name = nullptr;
    std::optional<std::string> owner;
    if (sd_bus_call_method(bus, kDBus, "/org/freedesktop/DBus", kDBus, "GetNameOwner", nullptr,
                           &reply, "s", kService) >= 0 &&
        sd_bus_message_read(reply, "s", &name) > 0) {
        owner = name;
    }
    sd_bus_message_unref(reply);
    return owner;
}

MonitorBusViewer::MonitorBusViewer(Parts parts, std::unique_ptr<BusConnection> connection)
    : m_parts(std::move(parts)), m_connection(std::move(connection)) {
    sd_bus* bus = m_connection->Get();
    const std::string owner = std::string(
                                  "type='signal',sender='org.freedesktop.DBus',"
                                  "member='NameOwnerChanged',arg0='") +
                              kService + "'";
    const std::string changed = std::string("type='signal',interface='") + kProperties +
                                "',member='PropertiesChanged',path='" + kPath + "',arg0='" +
                                kInterface + "'";
    const std::string ours =
        std::string("type='signal',interface='") + kInterface + "',path='" + kPath + "'";
    const std::pair<std::string, sd_bus_message_handler_t> matches[] = {
        {owner, &MonitorBusViewer::OnOwnerChanged},
        {changed, &MonitorBusViewer::OnPropertiesChanged},
        {ours + ",member='LogLine'", &MonitorBusViewer::OnLogLine},
        {ours + ",member='Notice'", &MonitorBusViewer::OnNotice}};
    for (const auto& [rule, handler] : matches) {
        sd_bus_slot* slot = nullptr;
        if (sd_bus_add_match(bus, &slot, rule.c_str(), handler, this) >= 0) {
            m_matches.push_back(slot);
        }
    }
    // Asked once the signals are subscribed: a service that starts in between is seen
    // either way.
    if (const auto owner = ServiceOwner(bus)) {
        Follow(*owner);
    } else {
        Lost();
    }
}

MonitorBusViewer::~MonitorBusViewer() {
    for (sd_bus_slot* slot : m_matches) {
        sd_bus_slot_unref(slot);
    }
}

// The bus stamps a message with its sender's unique name, the same form that m_owner holds. While
// no owner is followed, nothing matches.
bool MonitorBusViewer::FromService(sd_bus_message* m) const {
    const char* sender = sd_bus_message_get_sender(m);
    return !m_owner.empty() && sender != nullptr && m_owner == sender;
}

// Also runs when the name passes straight from one owner to another, with no Lost in between;
// m_lost is then false, and neither the log nor the tray announces a return.
void MonitorBusViewer::Follow(const std::string& owner) {
    m_owner = owner;
    m_logLoaded = false;
    // Both replies below remember this number. If Follow made it 5 and the service then goes, Lost
    // makes it 6, and a late reply carrying 5 is ignored.
    const std::uint64_t generation = ++m_generation;
    if (m_lost) {
        m_lost = false;
        m_parts.log.WriteLine(kBack, CSysLog::kNotice);
        m_parts.tray.ShowBalloon(AlarmRules::kBalloonTitle, kBack, TrayView::kInformation,
                                 TrayView::kNoticeTimeoutMs);
    }
    if (m_parts.presence) {
        m_parts.presence(true);
    }
    // Replies come in the order the service sends them: a LogLine signal before the
    // lines' reply is in it already, one after it is new.
    Call(
        kProperties, "GetAll",
        [](sd_bus_message* m) { return sd_bus_message_append(m, "s", kInterface); },
        [this, generation](sd_bus_message* reply, const std::string& failure) {
            if (generation == m_generation && failure.empty()) {
                ApplyProperties(reply);
            }
        },
        false);
    Call(
        kInterface, "LogLines", nullptr,
        [this, generation](sd_bus_message* reply, const std::string& failure) {
            if (generation != m_generation || !failure.empty()) {
                return;
            }
            if (sd_bus_message_enter_container(reply, 'a', "(ss)") > 0) {
                const char* line = nullptr;
                const char* level = nullptr;
                while (sd_bus_message_read(reply, "(ss)", &line, &level) > 0) {
                    m_parts.log.CopyLine(line, std::strcmp(level, "warning") == 0
                                                   ? CSysLog::kWarning
                                                   : CSysLog::kNotice);
                }
            }
            m_logLoaded = true;
        },
        false);
}

// Works on a copy of the last sheet, so the pages, their captions and the port panel's row stay as
// they were while the readings turn unknown.
ShownSheet MonitorBusViewer::UnknownSheet(const ShownSheet& last) {
    ShownSheet sheet = last;
    DisplayModel& d = sheet.display;
    d.noBattery = true;
    d.status = StatusIndicators::Unknown(kUnknown);
    for (std::optional<BatteryPageModel>* page : {&d.pageA, &d.pageB}) {
        if (*page) {
            const std::string caption = (*page)->caption;
            *page = BatteryPageModel{};
            (*page)->caption = caption;
            (*page)->chemistry = "Unknown";
            (*page)->state = {"Unknown", std::nullopt};
        }
    }
    sheet.portPanel.status = {kUnknown, colours::kWarningText};
    return sheet;
}

void MonitorBusViewer::Lost() {
    const bool wasFollowing = !m_owner.empty();
    m_owner.clear();
    m_answering = false;
    ++m_generation;
    if (m_lost) {
        return;
    }
    m_lost = true;
    ApplySheet(UnknownSheet(m_sheet));
    m_parts.tray.SetTrayIcon(kStoppedIcon, std::string(kTrayTitle) + "\n" + kUnknown);
    // False when no service was being followed: nothing has stopped then, so the log and the
    // balloon stay quiet.
    if (wasFollowing) {
        m_parts.log.WriteLine(kStopped, CSysLog::kWarning);
        m_parts.tray.ShowBalloon(AlarmRules::kBalloonTitle, kStopped, TrayView::kWarning,
                                 TrayView::kNoticeTimeoutMs);
    }
    if (m_parts.presence) {
        m_parts.presence(false);
    }
}

void MonitorBusViewer::ApplySheet(const ShownSheet& sheet) {
    m_parts.view.ApplyDisplay(sheet.display);
    const PortPanelModel& panel = sheet.portPanel;
    // The exchange stores the new panel and hands back the one shown before, which is empty the
    // first time, so that each part counts as changed. If later only the row goes from 2 to 3,
    // SelectPortItem(3) is the one call made for the panel.
    const std::optional<PortPanelModel> shown = std::exchange(m_shownPanel, panel);
    if (!shown || shown->selectable != panel.selectable) {
        m_parts.view.ShowPortSelection(panel.selectable);
    }
    if (!shown || shown->row != panel.row) {
        m_parts.view.SelectPortItem(panel.row);
    }
    if (!shown || shown->status != panel.status) {
        m_parts.view.SetPortStatus(panel.status.text, panel.status.colour.value_or(Rgb{}));
    }
    if (panel.indicator != 0 && (!shown || shown->indicator != panel.indicator)) {
        m_parts.view.SetPortIndicatorPicture(panel.indicator);
    }
}

void MonitorBusViewer::ApplyTray() {
    m_parts.tray.SetTrayIcon(m_trayIcon, m_trayTooltip + "\n" + kWatched);
}

// Takes a message positioned at an a{sv}: a GetAll reply, or PropertiesChanged after its interface
// name. Absent keys leave their state alone, so the same code serves a full load and a partial
// update.
void MonitorBusViewer::ApplyProperties(sd_bus_message* m) {
    if (sd_bus_message_enter_container(m, 'a', "{sv}") <= 0) {
        return;
    }
    // Collected in the loop and acted on after it, as the dictionary may give ModuleType and
    // Pages, or TrayIcon and TrayTooltip, in either order.
    bool layoutChanged = false;
    bool trayChanged = false;
    const auto option = [this](ModuleOption o, int on) {
        if (m_parts.options != nullptr) {
            m_parts.options->ShowOptionState(o, on != 0);
        }
    };
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
        const char* name = nullptr;
        char kind = 0;
        const char* type = nullptr;
        // For a variant, peek_type puts the signature of its contents into `type`. A known key
        // that holds another type than expected then falls through to the skip at the end instead
        // of failing the read.
        if (sd_bus_message_read_basic(m, 's', &name) < 0 ||
            sd_bus_message_peek_type(m, &kind, &type) < 0) {
            return;
        }
        const std::string key = name;
        int r = 0;
        if (key == "Display" && std::strcmp(type, "a{sv}") == 0) {
            sd_bus_message_enter_container(m, 'v', type);
            ShownSheet sheet;
            if (DisplayProperty::Read(m, &sheet) >= 0) {
                m_sheet = sheet;
                ApplySheet(m_sheet);
            }
            r = sd_bus_message_exit_container(m);
        } else if (key == "Pages" && std::strcmp(type, "as") == 0) {
            char** pages = nullptr;
            sd_bus_message_enter_container(m, 'v', type);
            // The array and the strings in it are allocated for the caller, hence the free calls.
            // A null list leaves m_pages as it was.
            if (sd_bus_message_read_strv(m, &pages) >= 0 && pages != nullptr) {
                m_pages.clear();
                for (char** page = pages; *page != nullptr; ++page) {
                    m_pages.emplace_back(*page);
                    std::free(*page);
                }
                std::free(pages);
                layoutChanged = true;
            }
            r = sd_bus_message_exit_container(m);
        } else if (key == "ModuleType" && std::strcmp(type, "u") == 0) {
            r = sd_bus_message_read(m, "v", "u", &m_moduleType);
            layoutChanged = true;
        } else if (key == "TrayIcon" && std::strcmp(type, "i") == 0) {
            r = sd_bus_message_read(m, "v", "i", &m_trayIcon);
            trayChanged = true;
        } else if (key == "TrayTooltip" && std::strcmp(type, "s") == 0) {
            const char* tooltip = nullptr;
            r = sd_bus_message_read(m, "v", "s", &tooltip);
            m_trayTooltip = tooltip != nullptr ? tooltip : "";
            trayChanged = true;
        } else if (key == "Answering" && std::strcmp(type, "b") == 0) {
            // sd-bus stores a boolean through an int pointer; a bool would be too small for it.
            int answering = 0;
            r = sd_bus_message_read(m, "v", "b", &answering);
            m_answering = answering != 0;
        } else if (key == "HistoryFile" && std::strcmp(type, "s") == 0) {
            const char* file = nullptr;
            r = sd_bus_message_read(m, "v", "s", &file);
            if (r >= 0 && m_parts.historyFile) {
                m_parts.historyFile(file);
            }
        } else if (key == "LowCapacityThreshold" && std::strcmp(type, "i") == 0) {
            std::int32_t percent = 0;
            r = sd_bus_message_read(m, "v", "i", &percent);
            if (r >= 0 && m_parts.showThreshold) {
                m_parts.showThreshold(percent);
            }
        } else if ((key == "Buzzer" || key == "Lan" || key == "PowerOption") &&
                   std::strcmp(type, "b") == 0) {
            int on = 0;
            r = sd_bus_message_read(m, "v", "b", &on);
            option(key == "Buzzer" ? ModuleOption::kBuzzer
                   : key == "Lan"  ? ModuleOption::kLan
                                   : ModuleOption::kPower,
                   on);
        } else {
            // Properties the viewer has no use for, such as Firmware, must still be stepped over,
            // or leaving the entry below would fail.
            r = sd_bus_message_skip(m, "v");
        }
        if (r < 0 || sd_bus_message_exit_container(m) < 0) {
            return;
        }
    }
    sd_bus_message_exit_container(m);
    // No layout is made while the type is 0. Both values are kept between calls, so a message with
    // just ModuleType is laid out with the pages known from before.
    if (layoutChanged && m_moduleType != 0) {
        m_parts.view.ApplyLayout(LayoutForPages(m_pages, static_cast<std::uint8_t>(m_moduleType)));
    }
    if (trayChanged && m_trayIcon != 0) {
        ApplyTray();
    }
}

int MonitorBusViewer::OnOwnerChanged(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* self = static_cast<MonitorBusViewer*>(data);
    const char* sender = sd_bus_message_get_sender(m);
    const char* name = nullptr;
    const char* before = nullptr;
    const char* after = nullptr;
    if (sender == nullptr || std::strcmp(sender, kDBus) != 0 ||
        sd_bus_message_read(m, "sss", &name, &before, &after) < 0 ||
        std::strcmp(name, kService) != 0) {
        return 0;
    }
    // An empty new owner means the name was released: going from :1.42 to nobody leads to Lost,
    // from nobody to :1.57 to Follow.
    if (after[0] == '\0') {
        self->Lost();
    } else {
        self->Follow(after);
    }
    return 0;
}

int MonitorBusViewer::OnPropertiesChanged(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* self = static_cast<MonitorBusViewer*>(data);
    const char* interface = nullptr;
    if (self->FromService(m) && sd_bus_message_read(m, "s", &interface) > 0 &&
        std::strcmp(interface, kInterface) == 0) {
        // The interface name has been read, so the reader now stands at the a{sv}, where a GetAll
        // reply begins.
        self->ApplyProperties(m);
    }
    return 0;
}

int MonitorBusViewer::OnLogLine(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* self = static_cast<MonitorBusViewer*>(data);
    std::int64_t time = 0;
    const char* text = nullptr;
    const char* level = nullptr;
    if (self->FromService(m) && self->m_logLoaded &&
        sd_bus_message_read(m, "xss", &time, &text, &level) > 0) {
        self->m_parts.log.CopyLine(
            "   " + CSysLog::FormatTimestamp(static_cast<std::time_t>(time)) + "   " + text,
            std::strcmp(level, "warning") == 0 ? CSysLog::kWarning : CSysLog::kNotice);
    }
    return 0;
}

int MonitorBusViewer::OnNotice(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* self = static_cast<MonitorBusViewer*>(data);
    const char* title = nullptr;
    const char* text = nullptr;
    const char* kind = nullptr;
    if (self->FromService(m) && sd_bus_message_read(m, "sss", &title, &text, &kind) > 0) {
        // The signal brings no timeout, so the viewer's own is used; a kind other than "warning"
        // shows as information.
        self->m_parts.tray.ShowBalloon(
            title, text,
            std::strcmp(kind, "warning") == 0 ? TrayView::kWarning : TrayView::kInformation,
            TrayView::kNoticeTimeoutMs);
    }
    return 0;
}

// Sends without waiting. If a step fails, `reply` runs before Call returns, with a null message;
// otherwise it runs later, when the connection dispatches the answer. Callers must be ready for
// both.
void MonitorBusViewer::Call(const char* interface, const char* method,
                            std::function<int(sd_bus_message*)> append, Reply reply,
                            bool interactive) {
    sd_bus* bus = m_connection->Get();
    sd_bus_message* call = nullptr;
    int r = sd_bus_message_new_method_call(bus, &call, kService, kPath, interface, method);
    // polkit may ask the user's password through the desktop's agent.
    if (r >= 0) {
        r = sd_bus_message_set_allow_interactive_authorization(call, interactive ? 1 : 0);
    }
    // The argument writer is optional: null sends an empty body. `r` carries the first failure
    // past the remaining steps.
    if (r >= 0 && append) {
        r = append(call);
    }
    auto* pending = new PendingCall{std::move(reply)};
    sd_bus_slot* slot = nullptr;
    if (r >= 0) {
        r = sd_bus_call_async(bus, &slot, call, &OnReply, pending, kCallTimeoutUs);
    }
    sd_bus_message_unref(call);
    if (r < 0) {
        const std::string failure =
            std::string("The system service could not be asked: ") + std::strerror(-r);
        // The call was not queued, so no destroy callback will free `pending`.
        pending->reply(nullptr, failure);
        delete pending;
        return;
    }
    sd_bus_slot_set_destroy_callback(slot, &FreePending);
    // A floating slot is kept alive by the bus until the reply is handled. It must float before
    // our reference is dropped, since releasing the last reference would cancel the call.
    sd_bus_slot_set_floating(slot, 1);
    sd_bus_slot_unref(slot);
}

// The viewer's own state is not touched here: the option is shown anew when the service's property
// change comes in through ApplyProperties.
void MonitorBusViewer::SetOption(ModuleOption option, bool on, Done done) {
    Call(
        kInterface, "SetOption",
        [option, on](sd_bus_message* m) {
            return sd_bus_message_append(m, "sb", kOptionNames[static_cast<std::size_t>(option)],
                                         on ? 1 : 0);
        },
        [done = std::move(done)](sd_bus_message*, const std::string& failure) {
            // `done` gets a Failure either way; an empty reason means success.
            done(Failure{.reason = failure});
        });
}

void MonitorBusViewer::SetThreshold(std::int32_t percent, Done done) {
    Call(
        kInterface, "SetLowCapacityThreshold",
        [percent](sd_bus_message* m) { return sd_bus_message_append(m, "i", percent); },
        [done = std::move(done)](sd_bus_message*, const std::string& failure) {
            done(Failure{.reason = failure});
        });
}

void MonitorBusViewer::OpenPort(int number, Done done) {
    Call(
        kInterface, "OpenPort",
        [number](sd_bus_message* m) {
            return sd_bus_message_append(m, "i", static_cast<std::int32_t>(number));
        },
        [done = std::move(done)](sd_bus_message*, const std::string& failure) {
            done(Failure{.reason = failure});
        });
}

void MonitorBusViewer::ClosePort(Done done) {
    Call(kInterface, "ClosePort", nullptr,
         [done = std::move(done)](sd_bus_message*, const std::string& failure) {
             done(Failure{.reason = failure});
         });
}

namespace {

// Shared by the read and the reset to defaults. `failure` is tested first, as there may be no
// message to read; an answer that does not parse becomes a failure too.
MonitorBusViewer::Reply SettingsReply(MonitorBusViewer::SettingsDone done) {
    return [done = std::move(done)](sd_bus_message* reply, const std::string& failure) {
        if (!failure.empty()) {
            done(Failure{.reason = failure});
            return;
        }
        const Expected<LanConfig> settings = NetworkSettings::Read(reply);
        if (settings) {
            done(settings);
        } else {
            done(Failure{.reason = "The system service's answer is unreadable: " +
                                   settings.Error().Describe()});
        }
    };
}

}  // namespace

// The service may answer from its last reading: after one that took 2 s it repeats it for 198 s
// (99 times as long, and at least 30 s), unless a save or a reset comes between. A read that needs
// the module while another exchange runs is refused.
void MonitorBusViewer::ReadNetworkSettings(SettingsDone done) {
    // Asked once the sheet shows the LAN page, not by the user: never a password prompt.
    Call(kInterface, "ReadNetworkSettings", nullptr, SettingsReply(std::move(done)), false);
}

// The service resets the module and then reads it back, so `done` gets the settings as they stand
// after the reset.
void MonitorBusViewer::LoadNetworkDefaults(SettingsDone done) {
    Call(kInterface, "LoadNetworkDefaults", nullptr, SettingsReply(std::move(done)));
}

void MonitorBusViewer::SaveNetworkSettings(const LanConfig& config, Done done) {
    Call(
        kInterface, "SaveNetworkSettings",
        [config](sd_bus_message* m) {
            // The order is the one the service reads in: the dictionary first, then the user name
            // and the password. The two strings are sent even when empty; a save with just one of
            // them filled in comes back as a failure.
            const int r = NetworkSettings::Append(m, config);
            return r < 0 ? r
                         : sd_bus_message_append(m, "ss", config.userName.c_str(),
                                                 config.password.c_str());
        },
        [done = std::move(done)](sd_bus_message*, const std::string& failure) {
            done(Failure{.reason = failure});
        });
}

}  // namespace korvel::bus
