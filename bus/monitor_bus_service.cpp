#include "bus/monitor_bus_service.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>

#include "bus/bus_names.h"
#include "bus/network_settings.h"
#include "history/history_export.h"
#include "monitor/alarm_rules.h"
#include "platform/port_map.h"
#include "platform/unique_fd.h"

namespace korvel::bus {
namespace {

using Published = MonitorBusService::Published;

// One property: how it goes on the wire, and whether two states show it the same.
struct Property {
    const char* name;
    std::function<int(sd_bus_message*, const Published&)> append;
    std::function<bool(const Published&, const Published&)> same;
};

template <typename Get>
Property Text(const char* name, Get get) {
    return {name,
            [get](sd_bus_message* m, const Published& p) {
                return sd_bus_message_append_basic(m, 's', std::string(get(p)).c_str());
            },
            [get](const Published& a, const Published& b) { return get(a) == get(b); }};
}

template <typename Get>
Property Flag(const char* name, Get get) {
    return {name,
            [get](sd_bus_message* m, const Published& p) {
                const int value = get(p) ? 1 : 0;
                return sd_bus_message_append_basic(m, 'b', &value);
            },
            [get](const Published& a, const Published& b) { return get(a) == get(b); }};
}

template <typename Get>
Property Int32(const char* name, Get get) {
    return {name,
            [get](sd_bus_message* m, const Published& p) {
                const std::int32_t value = get(p);
                return sd_bus_message_append_basic(m, 'i', &value);
            },
            [get](const Published& a, const Published& b) { return get(a) == get(b); }};
}

// A number of the table as a double, a text as a string.
int AppendVariable(sd_bus_message* m, const StatusValue& value) {
    if (value.IsNumber()) {
        return sd_bus_message_append(m, "{sv}", value.name.c_str(), "d", value.Number());
    }
    return sd_bus_message_append(m, "{sv}", value.name.c_str(), "s", value.Text().c_str());
}

std::string PortState(const ModuleStatus& s) {
    if (s.port.empty()) {
        return "searching";
    }
    return s.portOpen ? "open" : "closed";
}

const std::vector<Property>& Properties() {
    static const std::vector<Property> properties{
        {"Variables",
         [](sd_bus_message* m, const Published& p) {
             int r = sd_bus_message_open_container(m, 'a', "{sv}");
             for (const StatusValue& value : p.variables) {
                 if (r >= 0) {
                     r = AppendVariable(m, value);
                 }
             }
             return r < 0 ? r : sd_bus_message_close_container(m);
         },
         [](const Published& a, const Published& b) { return a.variables == b.variables; }},
        {"ModuleType",
         [](sd_bus_message* m, const Published& p) {
             const auto type = static_cast<std::uint32_t>(p.status.moduleType);
             return sd_bus_message_append_basic(m, 'u', &type);
         },
         [](const Published& a, const Published& b) {
             return a.status.moduleType == b.status.moduleType;
         }},
        {"Pages",
         [](sd_bus_message* m, const Published& p) {
             int r = sd_bus_message_open_container(m, 'a', "s");
             for (const std::string& page : p.status.pages) {
                 if (r >= 0) {
                     r = sd_bus_message_append_basic(m, 's', page.c_str());
                 }
             }
             return r < 0 ? r : sd_bus_message_close_container(m);
         },
         [](const Published& a, const Published& b) { return a.status.pages == b.status.pages; }},
        Text("Firmware", [](const Published& p) { return p.status.firmware; }),
        Text("Port", [](const Published& p) { return p.status.port; }),
        Text("PortState", [](const Published& p) { return PortState(p.status); }),
        Flag("Answering", [](const Published& p) { return p.status.answering; }),
        {"AnsweringSince",
         [](sd_bus_message* m, const Published& p) {
             return sd_bus_message_append_basic(m, 'x', &p.answeringSince);
         },
         [](const Published& a, const Published& b) {
             return a.answeringSince == b.answeringSince;
         }},
        Text("UnreachableReason", [](const Published& p) { return p.status.unreachable; }),
        Flag("Buzzer",
             [](const Published& p) { return p.options[static_cast<int>(ModuleOption::kBuzzer)]; }),
        Flag("Lan",
             [](const Published& p) { return p.options[static_cast<int>(ModuleOption::kLan)]; }),
        Flag("PowerOption",
             [](const Published& p) { return p.options[static_cast<int>(ModuleOption::kPower)]; }),
        Int32("LowCapacityThreshold", [](const Published& p) { return p.status.lowThreshold; }),
        Flag("ShuttingDown", [](const Published& p) { return p.status.shuttingDown; }),
        Int32("OnBatteryMinutes", [](const Published& p) { return p.status.onBatteryMinutes; }),
        Int32("RuntimeMinutes", [](const Published& p) { return p.status.runtimeMinutes; }),
        Text("PowerOffRule", [](const Published& p) { return p.status.powerOffRule; }),
        Int32("TrayIcon", [](const Published& p) { return p.trayIcon; }),
        Text("TrayTooltip", [](const Published& p) { return p.trayTooltip; }),
        Text("HistoryFile", [](const Published& p) { return p.historyFile; }),
        {"Display",
         [](sd_bus_message* m, const Published& p) { return DisplayProperty::Append(m, p.sheet); },
         [](const Published& a, const Published& b) { return a.sheet == b.sheet; }},
    };
    return properties;
}

const char* Level(int mark) {
    return mark == CSysLog::kWarning ? "warning" : "notice";
}

std::optional<ModuleOption> OptionNamed(std::string_view name) {
    for (std::size_t i = 0; i < kOptionNames.size(); ++i) {
        if (name == kOptionNames[i]) {
            return static_cast<ModuleOption>(i);
        }
    }
    return std::nullopt;
}

// Answers `call` with an a(ss).
int ReplyWithPairs(sd_bus_message* call,
                   const std::vector<std::pair<std::string, std::string>>& pairs) {
    sd_bus_message* reply = nullptr;
    int r = sd_bus_message_new_method_return(call, &reply);
    if (r >= 0) {
        r = sd_bus_message_open_container(reply, 'a', "(ss)");
    }
    for (const auto& [first, second] : pairs) {
        if (r >= 0) {
            r = sd_bus_message_append(reply, "(ss)", first.c_str(), second.c_str());
        }
    }
    if (r >= 0) {
        r = sd_bus_message_close_container(reply);
    }
    if (r >= 0) {
        r = sd_bus_send(nullptr, reply, nullptr);
    }
    sd_bus_message_unref(reply);
    return r;
}

MonitorBusService* Self(void* userdata) {
    return static_cast<MonitorBusService*>(userdata);
}

// Who made a change, for the log: the caller's user, as the bus vouches for it.
std::string Caller(sd_bus_message* call) {
    sd_bus_creds* creds = nullptr;
    uid_t uid = 0;
    const bool known =
        sd_bus_query_sender_creds(call, SD_BUS_CREDS_EUID | SD_BUS_CREDS_AUGMENT, &creds) >= 0 &&
        sd_bus_creds_get_euid(creds, &uid) >= 0;
    sd_bus_creds_unref(creds);
    if (!known) {
        return "a caller on the system bus";
    }
    passwd entry{};
    passwd* found = nullptr;
    char buffer[1024];
    const std::string id = "uid " + std::to_string(uid);
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
        return std::string(found->pw_name) + " (" + id + ") on the system bus";
    }
    return id + " on the system bus";
}

}  // namespace

#define KORVEL_PROPERTY(name, signature)                                 \
    SD_BUS_PROPERTY(name, signature, &MonitorBusService::GetProperty, 0, \
                    SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE)

const sd_bus_vtable MonitorBusService::kVtable[] = {
    SD_BUS_VTABLE_START(0),
    KORVEL_PROPERTY("Variables", "a{sv}"),
    KORVEL_PROPERTY("ModuleType", "u"),
    KORVEL_PROPERTY("Pages", "as"),
    KORVEL_PROPERTY("Firmware", "s"),
    KORVEL_PROPERTY("Port", "s"),
    KORVEL_PROPERTY("PortState", "s"),
    KORVEL_PROPERTY("Answering", "b"),
    KORVEL_PROPERTY("AnsweringSince", "x"),
    KORVEL_PROPERTY("UnreachableReason", "s"),
    KORVEL_PROPERTY("Buzzer", "b"),
    KORVEL_PROPERTY("Lan", "b"),
    KORVEL_PROPERTY("PowerOption", "b"),
    KORVEL_PROPERTY("LowCapacityThreshold", "i"),
    KORVEL_PROPERTY("ShuttingDown", "b"),
    KORVEL_PROPERTY("OnBatteryMinutes", "i"),
    KORVEL_PROPERTY("RuntimeMinutes", "i"),
    KORVEL_PROPERTY("PowerOffRule", "s"),
    KORVEL_PROPERTY("TrayIcon", "i"),
    KORVEL_PROPERTY("TrayTooltip", "s"),
    KORVEL_PROPERTY("HistoryFile", "s"),
    KORVEL_PROPERTY("Display", "a{sv}"),
    SD_BUS_METHOD_WITH_ARGS("SetOption", SD_BUS_ARGS("s", option, "b", on), SD_BUS_NO_RESULT,
                            &MonitorBusService::SetOption, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD_WITH_ARGS("SetLowCapacityThreshold", SD_BUS_ARGS("i", percent), SD_BUS_NO_RESULT,
                            &MonitorBusService::SetLowCapacityThreshold,
                            SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD_WITH_ARGS("SetPowerOffPolicy", SD_BUS_ARGS("s", policy, "i", minutes),
                            SD_BUS_NO_RESULT, &MonitorBusService::SetPowerOffPolicy,
                            SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD_WITH_ARGS("OpenPort", SD_BUS_ARGS("i", number), SD_BUS_NO_RESULT,
                            &MonitorBusService::OpenPort, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD_WITH_ARGS("ClosePort", SD_BUS_NO_ARGS, SD_BUS_NO_RESULT,
                            &MonitorBusService::ClosePort, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD_WITH_ARGS("LogLines", SD_BUS_NO_ARGS, SD_BUS_RESULT("a(ss)", lines),
                            &MonitorBusService::LogLines, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD_WITH_ARGS("VariableTexts", SD_BUS_NO_ARGS, SD_BUS_RESULT("a(ss)", variables),
                            &MonitorBusService::VariableTexts, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD_WITH_ARGS(
        "History", SD_BUS_ARGS("b", events, "x", since, "x", until, "s", format),
        SD_BUS_RESULT("h", output), &MonitorBusService::History, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD_WITH_ARGS("ReadNetworkSettings", SD_BUS_NO_ARGS, SD_BUS_RESULT("a{ss}", settings),
                            &MonitorBusService::ReadNetworkSettings, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD_WITH_ARGS("SaveNetworkSettings",
                            SD_BUS_ARGS("a{ss}", settings, "s", user, "s", password),
                            SD_BUS_NO_RESULT, &MonitorBusService::SaveNetworkSettings,
                            SD_BUS_VTABLE_UNPRIVILEGED | SD_BUS_VTABLE_SENSITIVE),
    SD_BUS_METHOD_WITH_ARGS("LoadNetworkDefaults", SD_BUS_NO_ARGS, SD_BUS_RESULT("a{ss}", settings),
                            &MonitorBusService::LoadNetworkDefaults, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL_WITH_ARGS(
        "LogLine", SD_BUS_ARGS("x", time, "s", text, "s", level, "s", event, "s", pack), 0),
    SD_BUS_SIGNAL_WITH_ARGS("Notice", SD_BUS_ARGS("s", title, "s", text, "s", kind), 0),
    SD_BUS_VTABLE_END};

#undef KORVEL_PROPERTY

std::unique_ptr<MonitorBusService> MonitorBusService::Start(Parts parts, std::string* error) {
    auto connection = BusConnection::OpenSystem(error);
    if (!connection) {
        return nullptr;
    }
    std::unique_ptr<MonitorBusService> service(new MonitorBusService(parts, std::move(connection)));
    sd_bus* bus = service->m_connection->Get();
    if (const int r = sd_bus_add_object_vtable(bus, &service->m_slot, kPath, kInterface, kVtable,
                                               service.get());
        r < 0) {
        *error = std::string("cannot serve the monitor's object: ") + std::strerror(-r);
        return nullptr;
    }
    if (const int r = sd_bus_request_name(bus, kService, 0); r < 0) {
        *error = std::string("cannot take the name ") + kService + " on the system bus: " +
                 (r == -EEXIST ? "another monitor has it" : std::strerror(-r));
        return nullptr;
    }
    service->m_published.answeringSince = std::time(nullptr);
    parts.loop.AddSource(service->m_connection.get());
    return service;
}

MonitorBusService::MonitorBusService(Parts parts, std::unique_ptr<BusConnection> connection)
    : m_parts(parts),
      m_connection(std::move(connection)),
      m_polkit(std::make_unique<PolkitAuthority>(m_connection->Get())) {
    m_published.historyFile = m_announced.historyFile = m_parts.history.string();
}

MonitorBusService::~MonitorBusService() {
    *m_alive = false;
    m_parts.loop.RemoveSource(m_connection.get());
    m_polkit.reset();
    sd_bus_slot_unref(m_slot);
}

void MonitorBusService::OnStatus(const ModuleStatus& status) {
    auto variables = StatusValues::Of(status);
    m_parts.loop.Post([this, alive = m_alive, status, variables = std::move(variables)]() mutable {
        if (!*alive) {
            return;
        }
        if (m_haveStatus && status.answering != m_published.status.answering) {
            m_published.answeringSince = std::time(nullptr);
        }
        m_published.status = status;
        m_published.variables = std::move(variables);
        m_haveStatus = true;
        Announce();
    });
}

void MonitorBusService::OnOptionState(ModuleOption option, bool on) {
    m_parts.loop.Post([this, alive = m_alive, option, on] {
        if (*alive) {
            m_published.options[static_cast<std::size_t>(option)] = on;
        }
    });
}

void MonitorBusService::SetTrayIcon(int icon, const std::string& tooltip) {
    m_parts.loop.Post([this, alive = m_alive, icon, tooltip] {
        if (*alive) {
            m_published.trayIcon = icon;
            m_published.trayTooltip = tooltip;
        }
    });
}

void MonitorBusService::OnLogEvent(const LogEvent& event) {
    m_parts.loop.Post([this, alive = m_alive, event] {
        if (*alive) {
            sd_bus_emit_signal(m_connection->Get(), kPath, kInterface, "LogLine", "xssss",
                               static_cast<std::int64_t>(event.time), event.text.c_str(),
                               Level(event.mark), std::string(EventNameOf(event.kind)).c_str(),
                               event.PackName().c_str());
        }
    });
}

void MonitorBusService::ShowBalloon(const std::string& title, const std::string& text, int iconKind,
                                    int) {
    EmitNotice(title, text, iconKind);
}

void MonitorBusService::EmitNotice(const std::string& title, const std::string& text,
                                   int iconKind) {
    m_parts.loop.Post([this, alive = m_alive, title, text, iconKind] {
        if (*alive) {
            sd_bus_emit_signal(m_connection->Get(), kPath, kInterface, "Notice", "sss",
                               title.c_str(), text.c_str(),
                               iconKind == TrayView::kWarning ? "warning" : "information");
        }
    });
}

void MonitorBusService::ShowReachability(const std::string& text, bool answering) {
    EmitNotice(AlarmRules::kBalloonTitle, text,
               answering ? TrayView::kInformation : TrayView::kWarning);
}

void MonitorBusService::ShowPowerOff(const std::string& text) {
    EmitNotice(AlarmRules::kBalloonTitle, text, TrayView::kWarning);
}

void MonitorBusService::ApplyDisplay(const DisplayModel& model) {
    // Announced with the status that follows it in the same cycle.
    m_parts.loop.Post([this, alive = m_alive, model] {
        if (*alive) {
            m_published.sheet.display = model;
        }
    });
}

void MonitorBusService::ChangePortPanel(std::function<void(PortPanelModel&)> change) {
    m_parts.loop.Post([this, alive = m_alive, change = std::move(change)] {
        if (*alive) {
            change(m_published.sheet.portPanel);
            Announce();
        }
    });
}

void MonitorBusService::SelectPortItem(int index) {
    ChangePortPanel([index](PortPanelModel& panel) { panel.row = index; });
}

void MonitorBusService::SetPortStatus(const std::string& text, Rgb colour) {
    ChangePortPanel([text, colour](PortPanelModel& panel) { panel.status = {text, colour}; });
}

void MonitorBusService::ShowPortSelection(bool show) {
    ChangePortPanel([show](PortPanelModel& panel) { panel.selectable = show; });
}

void MonitorBusService::SetPortIndicatorPicture(int picture) {
    ChangePortPanel([picture](PortPanelModel& panel) { panel.indicator = picture; });
}

// Once a cycle: the properties whose value differs from what the bus was last told.
void MonitorBusService::Announce() {
    std::vector<const char*> changed;
    for (const Property& property : Properties()) {
        if (!property.same(m_published, m_announced)) {
            changed.push_back(property.name);
        }
    }
    m_announced = m_published;
    if (changed.empty()) {
        return;
    }
    changed.push_back(nullptr);
    sd_bus_emit_properties_changed_strv(m_connection->Get(), kPath, kInterface,
                                        const_cast<char**>(changed.data()));
}

int MonitorBusService::GetProperty(sd_bus*, const char*, const char*, const char* property,
                                   sd_bus_message* reply, void* self, sd_bus_error* error) {
    // A read answers with what the last announcement said, so that a value read and the
    // PropertiesChanged that follows never disagree.
    for (const Property& p : Properties()) {
        if (std::strcmp(p.name, property) == 0) {
            return p.append(reply, Self(self)->m_announced);
        }
    }
    return sd_bus_error_setf(error, SD_BUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
}

void MonitorBusService::WhenAllowed(sd_bus_message* call, const char* action,
                                    std::function<void()> then) {
    sd_bus_message_ref(call);
    m_polkit->Check(
        call, action, [call, then = std::move(then)](const PolkitAuthority::Answer& answer) {
            if (answer.allowed) {
                then();
            } else {
                sd_bus_reply_method_errorf(call, kErrorNotAuthorized, "%s", answer.reason.c_str());
            }
            sd_bus_message_unref(call);
        });
}

void MonitorBusService::Authorized(sd_bus_message* call, const char* action, Change change) {
    WhenAllowed(call, action, [this, call, change = std::move(change)] {
        sd_bus_message_ref(call);
        change([this, alive = m_alive, call](const std::string& failure) {
            // Port work answers from the monitor thread: the reply goes out on the loop's.
            m_parts.loop.Post([alive, call, failure] {
                if (*alive) {
                    if (failure.empty()) {
                        sd_bus_reply_method_return(call, "");
                    } else {
                        sd_bus_reply_method_errorf(call, kErrorFailed, "%s", failure.c_str());
                    }
                }
                sd_bus_message_unref(call);
            });
        });
    });
}

void MonitorBusService::ExchangeWhenAllowed(sd_bus_message* call, const char* action,
                                            Exchange exchange) {
    WhenAllowed(call, action, [this, call, exchange = std::move(exchange)] {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        if (RunExchange(call, exchange, &error) < 0) {
            sd_bus_reply_method_error(call, &error);
        }
        sd_bus_error_free(&error);
    });
}

int MonitorBusService::SetOption(sd_bus_message* call, void* self, sd_bus_error* error) {
    const char* name = nullptr;
    int on = 0;
    if (const int r = sd_bus_message_read(call, "sb", &name, &on); r < 0) {
        return r;
    }
    const auto option = OptionNamed(name);
    if (!option) {
        return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS,
                                 "no option \"%.64s\": buzzer, lan or power", name);
    }
    const char* action = *option == ModuleOption::kBuzzer ? kActionBuzzer : kActionOption;
    MonitorBusService* service = Self(self);
    service->Authorized(call, action, [service, call, option = *option, on](auto reply) {
        service->m_parts.controls.RequestOption(option, on != 0, Caller(call));
        reply("");
    });
    return 1;
}

int MonitorBusService::SetLowCapacityThreshold(sd_bus_message* call, void* self,
                                               sd_bus_error* error) {
    std::int32_t percent = 0;
    if (const int r = sd_bus_message_read(call, "i", &percent); r < 0) {
        return r;
    }
    if (const std::string refusal = ModuleControls::CheckThreshold(percent); !refusal.empty()) {
        return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "%s", refusal.c_str());
    }
    MonitorBusService* service = Self(self);
    service->Authorized(call, kActionThreshold, [service, call, percent](auto reply) {
        reply(service->m_parts.controls.SetThreshold(percent, Caller(call)));
    });
    return 1;
}

int MonitorBusService::SetPowerOffPolicy(sd_bus_message* call, void* self, sd_bus_error* error) {
    const char* policy = nullptr;
    std::int32_t minutes = 0;
    if (const int r = sd_bus_message_read(call, "si", &policy, &minutes); r < 0) {
        return r;
    }
    const std::string_view name(policy);
    if (name != RuleName(PowerOffRule::kOnBattery) && name != RuleName(PowerOffRule::kRuntime)) {
        return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS,
                                 "No power-off policy \"%s\": on-battery or runtime", policy);
    }
    if (const std::string refusal = ModuleControls::CheckPolicy(minutes); !refusal.empty()) {
        return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "%s", refusal.c_str());
    }
    const PowerOffRule rule = name == RuleName(PowerOffRule::kOnBattery) ? PowerOffRule::kOnBattery
                                                                         : PowerOffRule::kRuntime;
    MonitorBusService* service = Self(self);
    service->Authorized(call, kActionThreshold, [service, rule, minutes](auto reply) {
        reply(service->m_parts.controls.SetPolicy(rule, minutes));
    });
    return 1;
}

int MonitorBusService::OpenPort(sd_bus_message* call, void* self, sd_bus_error* error) {
    std::int32_t number = 0;
    if (const int r = sd_bus_message_read(call, "i", &number); r < 0) {
        return r;
    }
    if (number < 1 || number > PortMap::kLastPort) {
        return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS,
                                 "no port %d: ports are numbered 1 to %d", number,
                                 PortMap::kLastPort);
    }
    MonitorBusService* service = Self(self);
    service->Authorized(call, kActionPort, [service, number](auto reply) {
        service->m_parts.controls.OpenPort(number, [reply, number](const auto& result) {
            reply(result.open ? std::string()
                              : PortMap::PortName(number) + ": " + result.error.Describe());
        });
    });
    return 1;
}

int MonitorBusService::ClosePort(sd_bus_message* call, void* self, sd_bus_error*) {
    MonitorBusService* service = Self(self);
    service->Authorized(call, kActionPort, [service](auto reply) {
        service->m_parts.controls.ClosePort([reply](const auto&) { reply(""); });
    });
    return 1;
}

int MonitorBusService::LogLines(sd_bus_message* call, void* self, sd_bus_error*) {
    std::vector<std::pair<std::string, std::string>> lines;
    for (const LogEntry& entry : Self(self)->m_parts.log.History()) {
        lines.emplace_back(entry.line, Level(entry.mark));
    }
    return ReplyWithPairs(call, lines);
}

int MonitorBusService::VariableTexts(sd_bus_message* call, void* self, sd_bus_error*) {
    std::vector<std::pair<std::string, std::string>> texts;
    for (const StatusValue& value : Self(self)->m_announced.variables) {
        texts.emplace_back(value.name, value.Text());
    }
    return ReplyWithPairs(call, texts);
}

}  // namespace korvel::bus

namespace korvel::bus {

// The history as korvel-status prints it, in a memory file whose descriptor is the answer.
int MonitorBusService::History(sd_bus_message* call, void* self, sd_bus_error* error) {
    int events = 0;
    std::int64_t since = 0;
    std::int64_t until = 0;
    const char* format = nullptr;
    if (const int r = sd_bus_message_read(call, "bxxs", &events, &since, &until, &format); r < 0) {
        return r;
    }
    using Format = history::HistoryExport::Format;
    const std::string_view name(format);
    if (name != "text" && name != "csv" && name != "json") {
        return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS,
                                 "no format \"%.32s\": text, csv or json", format);
    }
    const std::filesystem::path& database = Self(self)->m_parts.history;
    if (database.empty()) {
        return sd_bus_error_set(error, kErrorFailed,
                                "this monitor keeps no history (--history-days 0)");
    }
    std::string failure;
    const UniqueFd memory =
        history::HistoryExport::ToMemoryFile(database, events != 0, since, until,
                                             name == "csv"    ? Format::kCsv
                                             : name == "json" ? Format::kJson
                                                              : Format::kText,
                                             &failure);
    if (!memory) {
        return sd_bus_error_setf(error, kErrorFailed, "cannot read the history: %s",
                                 failure.c_str());
    }
    return sd_bus_reply_method_return(call, "h", memory.Get());
}

}  // namespace korvel::bus

namespace korvel::bus {
namespace {

// What a save came to, for the caller; empty when the module saved it.
std::string SaveFailure(LanConfigExchange::SaveOutcome outcome) {
    using Outcome = LanConfigExchange::SaveOutcome;
    switch (outcome) {
        case Outcome::kSaved:
            return {};
        case Outcome::kFailed:
            return "the module reported that it could not save the settings";
        case Outcome::kNoResult:
            return "the module did not say whether it saved the settings";
        case Outcome::kPasswordMissing:
            return "a user name needs a password; nothing was sent";
        case Outcome::kUserNameMissing:
            return "a password needs a user name; nothing was sent";
        case Outcome::kCredentialTooLong:
            return "the user name and the password are at most 19 characters; nothing was sent";
    }
    return "unknown outcome";
}

}  // namespace

int MonitorBusService::RunExchange(sd_bus_message* call, Exchange exchange, sd_bus_error* error) {
    if (m_exchangeBusy) {
        return sd_bus_error_set(error, kErrorBusy,
                                "the module's network settings are being read or written");
    }
    sd_bus_message* made = nullptr;
    if (const int r = sd_bus_message_new_method_return(call, &made); r < 0) {
        return r;
    }
    // Owned by the tasks, which a monitor that stops may drop unrun.
    const std::shared_ptr<sd_bus_message> reply(made, &sd_bus_message_unref);
    const std::shared_ptr<sd_bus_message> asked(sd_bus_message_ref(call), &sd_bus_message_unref);
    m_exchangeBusy = true;
    // The messages are handed on, not copied: sd-bus counts its references without locks,
    // so only the loop's thread may let them go while the connection lives.
    m_parts.runOnMonitor(
        [this, alive = m_alive, asked, reply, exchange = std::move(exchange)]() mutable {
            LanConfigExchange lan(m_parts.link, m_parts.clock);
            const std::string failure = exchange(lan, reply.get());
            m_parts.loop.Post([this, alive = std::move(alive), asked = std::move(asked),
                               reply = std::move(reply), failure] {
                if (!*alive) {
                    return;
                }
                if (failure.empty()) {
                    sd_bus_send(nullptr, reply.get(), nullptr);
                } else {
                    sd_bus_reply_method_errorf(asked.get(), kErrorFailed, "%s", failure.c_str());
                }
                m_exchangeBusy = false;
            });
        });
    return 1;
}

int MonitorBusService::ReadNetworkSettings(sd_bus_message* call, void* self, sd_bus_error*) {
    Self(self)->ExchangeWhenAllowed(
        call, kActionReadNetwork, [](LanConfigExchange& lan, sd_bus_message* out) -> std::string {
            LanConfig config;
            if (!lan.ReadLanConfig(config)) {
                return "the module did not give its network settings";
            }
            return NetworkSettings::Append(out, config) < 0 ? "cannot answer" : "";
        });
    return 1;
}

int MonitorBusService::SaveNetworkSettings(sd_bus_message* call, void* self, sd_bus_error* error) {
    std::string why;
    auto config = NetworkSettings::Read(call, &why);
    const char* user = nullptr;
    const char* password = nullptr;
    if (config && sd_bus_message_read(call, "ss", &user, &password) < 0) {
        why = "the user name and password are strings";
        config.reset();
    }
    if (!config) {
        return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "%s", why.c_str());
    }
    // Never logged nor kept: they go to the module once.
    config->userName = user;
    config->password = password;
    Self(self)->ExchangeWhenAllowed(call, kActionNetwork,
                                    [config = *config](LanConfigExchange& lan, sd_bus_message*) {
                                        return SaveFailure(lan.SaveLanConfig(config));
                                    });
    return 1;
}

int MonitorBusService::LoadNetworkDefaults(sd_bus_message* call, void* self, sd_bus_error*) {
    Self(self)->ExchangeWhenAllowed(
        call, kActionNetwork, [](LanConfigExchange& lan, sd_bus_message* out) -> std::string {
            lan.LoadDefaults();
            LanConfig config;
            if (!lan.ReadLanConfig(config)) {
                return "the module took its defaults but did not give them";
            }
            return NetworkSettings::Append(out, config) < 0 ? "cannot answer" : "";
        });
    return 1;
}

}  // namespace korvel::bus
