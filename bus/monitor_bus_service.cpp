/*
 * Serves the monitor's state, signals and methods on the system bus. Calls from the monitor's
 * threads do not touch the state themselves: they post a task to the loop, which writes
 * m_published there, so no lock is needed. Announce then compares m_published with m_announced,
 * the copy that property reads are answered from, and sends the names that differ. Log lines and
 * notices skip that state and go straight out as signals. Every task posted here holds m_alive and
 * does nothing once the service is destroyed.
 */
#include "bus/monitor_bus_service.h"

#include <cstring>
#include <ctime>

#include "bus/bus_names.h"
#include "bus/bus_properties.h"
#include "bus/method_replies.h"
#include "monitor/alarm_rules.h"
#include "platform/utf8_text.h"

namespace korvel::bus {

// Offset 0 hands GetProperty the service pointer just as it was registered. EMITS_CHANGE makes a
// PropertiesChanged signal carry the new value, which sd-bus fetches by calling GetProperty while
// it builds the signal.
#define KORVEL_PROPERTY(name, signature)                                 \
    SD_BUS_PROPERTY(name, signature, &MonitorBusService::GetProperty, 0, \
                    SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE)

// A property named here must also be in BusProperties() with the same signature, or reading it
// fails. Without SD_BUS_VTABLE_UNPRIVILEGED sd-bus itself turns ordinary users away before the
// method runs.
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
    KORVEL_PROPERTY("ConfigurationProblem", "s"),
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
    SD_BUS_METHOD_WITH_ARGS("NewPack", SD_BUS_ARGS("s", pack), SD_BUS_NO_RESULT,
                            &MonitorBusService::NewPack, SD_BUS_VTABLE_UNPRIVILEGED),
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
    SD_BUS_METHOD_WITH_ARGS("Drill", SD_BUS_ARGS("b", send_fsd),
                            SD_BUS_RESULT("b", passed, "s", report), &MonitorBusService::Drill,
                            SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL_WITH_ARGS(
        "LogLine", SD_BUS_ARGS("x", time, "s", text, "s", level, "s", event, "s", pack), 0),
    SD_BUS_SIGNAL_WITH_ARGS("Notice", SD_BUS_ARGS("s", title, "s", text, "s", kind), 0),
    SD_BUS_VTABLE_END};

#undef KORVEL_PROPERTY

// The order matters: the object is registered before the name is taken, so a client that sees the
// name appear finds the object there, and the connection joins the loop last, when no step that
// can fail is left.
Expected<std::unique_ptr<MonitorBusService>> MonitorBusService::Start(Parts parts) {
    BusConnection::Opened connection = BusConnection::OpenSystem();
    if (!connection) {
        return connection.Error();
    }
    std::unique_ptr<MonitorBusService> service(
        new MonitorBusService(parts, std::move(*connection)));
    sd_bus* bus = service->m_connection->Get();
    if (const int r = sd_bus_add_object_vtable(bus, &service->m_slot, kPath, kInterface, kVtable,
                                               service.get());
        r < 0) {
        return Failure::OfErrno("cannot serve the monitor's object", r);
    }
    // Flags 0 neither queue for the name nor take it from its holder: a second monitor gets
    // -EEXIST at once.
    if (const int r = sd_bus_request_name(bus, kService, 0); r < 0) {
        const std::string what =
            std::string("cannot take the name ") + kService + " on the system bus";
        return r == -EEXIST ? Failure{.reason = what + ": another monitor has it"}
                            : Failure::OfErrno(what, r);
    }
    // The first report does not count as a change of Answering, so this start time stands until a
    // later report differs from the one before it.
    service->m_published.answeringSince = std::time(nullptr);
    parts.loop.AddSource(service->m_connection.get());
    return service;
}

MonitorBusService::MonitorBusService(Parts parts, std::unique_ptr<BusConnection> connection)
    : m_parts(parts),
      m_connection(std::move(connection)),
      m_polkit(std::make_unique<PolkitAuthority>(m_connection->Get())) {
    // Set in both copies, so the path can be read before the first announcement and is not
    // announced as a change.
    m_published.historyFile = m_announced.historyFile = m_parts.history.string();
}

// Must run on the loop's thread: *m_alive is a plain bool that the posted tasks read there without
// a lock. The tasks share ownership of it, so they can still read it after the service is gone.
MonitorBusService::~MonitorBusService() {
    *m_alive = false;
    // The source, the polkit helper and the object's slot are let go while the connection still
    // exists; m_connection itself is destroyed after this body.
    m_parts.loop.RemoveSource(m_connection.get());
    m_polkit.reset();
    sd_bus_slot_unref(m_slot);
}

void MonitorBusService::OnReport(CycleReportPtr report) {
    m_parts.loop.Post([this, alive = m_alive, report = std::move(report)] {
        if (!*alive) {
            return;
        }
        const ModuleStatus& status = report->status;
        // Compared before m_published.status is overwritten below. With reports that say
        // answering, answering, silent, the third sets a new time; the first has nothing before it
        // to differ from.
        if (m_haveStatus && status.answering != m_published.status.answering) {
            m_published.answeringSince = std::time(nullptr);
        }
        m_published.status = status;
        m_published.variables = StatusValues::Of(status);
        // Only the display part is replaced: sheet.portPanel is written through ChangePortPanel
        // and must survive a report.
        m_published.sheet.display = report->display;
        m_haveStatus = true;
        Announce();
    });
}

// Not announced here: the new value waits in m_published for the next Announce, from a report or a
// port change, and until then a property read still gives the old one.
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
            // The arguments follow LogLine's signature in kVtable. They are variadic, so "x" needs
            // a full 64-bit value whatever the size of time_t; the temporary strings live until
            // the call returns.
            sd_bus_emit_signal(m_connection->Get(), kPath, kInterface, "LogLine", "xssss",
                               static_cast<std::int64_t>(event.time), event.text.c_str(),
                               LevelOf(event.mark), std::string(EventNameOf(event.kind)).c_str(),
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
    // Both strings are prepared on the caller's thread, before the post. sd-bus refuses to put
    // text that is not valid UTF-8 into a message.
    m_parts.loop.Post([this, alive = m_alive, title = Utf8Text::Mended(title, 256),
                       text = Utf8Text::Mended(text, CSysLog::kMaxText), iconKind] {
        if (*alive) {
            sd_bus_emit_signal(m_connection->Get(), kPath, kInterface, "Notice", "sss",
                               title.c_str(), text.c_str(),
                               iconKind == TrayView::kWarning ? "warning" : "information");
        }
    });
}

void MonitorBusService::ShowNotice(const std::string& text, Notice kind) {
    EmitNotice(AlarmRules::kBalloonTitle, text,
               IsWarning(kind) ? TrayView::kWarning : TrayView::kInformation);
}

// `change` runs later, on the loop, so it must own what it captures; the callers below capture by
// value. The Announce also sends out option and tray changes that were still waiting.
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
    for (const BusProperty& property : BusProperties()) {
        if (!property.same(m_published, m_announced)) {
            changed.push_back(property.name);
        }
    }
    // Must come before the signal is emitted: sd-bus calls GetProperty for each name, and that
    // reads m_announced. If TrayIcon goes from 1 to 2, copying afterwards would announce 1.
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
    for (const BusProperty& p : BusProperties()) {
        if (std::strcmp(p.name, property) == 0) {
            return p.append(reply, Self(self)->m_announced);
        }
    }
    return sd_bus_error_setf(error, SD_BUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
}

}  // namespace korvel::bus
