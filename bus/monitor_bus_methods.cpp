// The monitor's methods on the bus: each change asked of polkit, then made through the
// monitor's controls, with the caller named in the log; the log's lines and the variables'
// texts for viewers.

#include <string>

#include "bus/bus_names.h"
#include "bus/method_replies.h"
#include "bus/monitor_bus_service.h"
#include "platform/port_map.h"

namespace korvel::bus {
namespace {

// The position in kOptionNames is taken as the ModuleOption's value, so the two must keep the same
// order: a match at index 1 yields the option whose value is 1. The comparison is exact, case
// included.
std::optional<ModuleOption> OptionNamed(std::string_view name) {
    for (std::size_t i = 0; i < kOptionNames.size(); ++i) {
        if (name == kOptionNames[i]) {
            return static_cast<ModuleOption>(i);
        }
    }
    return std::nullopt;
}

}  // namespace

// Holds a reference on the call until polkit has answered, as the handler may have returned by
// then; its return of 1 without a reply leaves the call open. The reference is dropped right after
// then() returns, so a then that answers later must take its own. A refusal is answered here and
// then is not run.
void MonitorBusService::WhenAllowed(sd_bus_message* call, const char* action,
                                    std::function<void()> then) {
    sd_bus_message_ref(call);
    m_polkit->Check(
        call, action, [call, then = std::move(then)](const PolkitAuthority::Answer& answer) {
            if (answer.allowed) {
                then();
            } else {
                sd_bus_reply_method_errorf(call, answer.busy ? kErrorBusy : kErrorNotAuthorized,
                                           "%s", answer.reason.c_str());
            }
            sd_bus_message_unref(call);
        });
}

// Runs change once polkit allows it and turns the Failure it reports into the reply, an empty one
// meaning success. change must call its callback exactly once: the reference taken here is given
// back in the work that callback posts, so without a call the caller would stay unanswered and the
// message held, and a second call would release it twice. Methods that give no said text pass
// CallerOf(call) to the controls instead.
void MonitorBusService::Authorized(sd_bus_message* call, const char* action, Change change,
                                   std::string said) {
    WhenAllowed(call, action, [this, call, change = std::move(change), said = std::move(said)] {
        sd_bus_message_ref(call);
        change([this, alive = m_alive, call, said](const Failure& failure) {
            // Port work answers from the monitor thread: the reply goes out on the loop's.
            m_parts.loop.Post([this, alive, call, failure, said] {
                // If the service is gone, nothing is logged or answered, but the reference is
                // still given back.
                if (*alive) {
                    if (!failure && !said.empty()) {
                        Said(said, call);
                    }
                    if (failure) {
                        sd_bus_reply_method_errorf(call, kErrorFailed, "%s",
                                                   failure.Describe().c_str());
                    } else {
                        sd_bus_reply_method_return(call, "");
                    }
                }
                sd_bus_message_unref(call);
            });
        });
    });
}

// The text must be one that " by " and the caller can follow, as in "A power-off drill asked by
// ...".
void MonitorBusService::Said(const std::string& change, sd_bus_message* call) {
    m_parts.log.WriteLine(change + " by " + CallerOf(call), CSysLog::kNotice);
}

void MonitorBusService::ExchangeWhenAllowed(sd_bus_message* call, const char* action,
                                            Exchange exchange, std::string said) {
    WhenAllowed(call, action, [this, call, exchange = std::move(exchange), said = std::move(said)] {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        // A negative result is answered here with what error holds; otherwise no reply is sent
        // from here, so that is left to RunExchange. The callback holds call without a reference
        // of its own and so must be used before RunExchange returns.
        if (RunExchange(call, exchange, &error, [this, call, said] { Said(said, call); }) < 0) {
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
    // Bad arguments are refused before polkit is asked, here and in the setters below. name points
    // into the message, so the later change captures the option itself.
    if (!option) {
        return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS,
                                 "no option \"%.64s\": buzzer, lan or power", name);
    }
    // The buzzer has a polkit action of its own; lan and power share the other.
    const char* action = *option == ModuleOption::kBuzzer ? kActionBuzzer : kActionOption;
    MonitorBusService* service = Self(self);
    service->Authorized(call, action, [service, call, option = *option, on](auto reply) {
        // Answered as soon as the request is handed over: the reply does not say that the module
        // has taken the option.
        service->m_parts.controls.RequestOption(option, on != 0, CallerOf(call));
        reply({});
    });
    return 1;
}

int MonitorBusService::SetLowCapacityThreshold(sd_bus_message* call, void* self,
                                               sd_bus_error* error) {
    std::int32_t percent = 0;
    if (const int r = sd_bus_message_read(call, "i", &percent); r < 0) {
        return r;
    }
    if (const Failure refusal = ModuleControls::CheckThreshold(percent)) {
        return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "%s",
                                 refusal.Describe().c_str());
    }
    MonitorBusService* service = Self(self);
    // A value that passed the check above can still fail in SetThreshold, whose Failure then
    // becomes the reply.
    service->Authorized(call, kActionThreshold, [service, call, percent](auto reply) {
        reply(service->m_parts.controls.SetThreshold(percent, CallerOf(call)));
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
    if (const Failure refusal = ModuleControls::CheckPolicy(minutes)) {
        return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "%s",
                                 refusal.Describe().c_str());
    }
    // The check above left two names, so whatever is not on-battery is runtime.
    const PowerOffRule rule = name == RuleName(PowerOffRule::kOnBattery) ? PowerOffRule::kOnBattery
                                                                         : PowerOffRule::kRuntime;
    MonitorBusService* service = Self(self);
    // Allowed by the same polkit action as the low-capacity threshold. The log text is built now
    // but written after success: minutes 10 ends it in "set to 10 min", minutes 0 in "set to off".
    service->Authorized(
        call, kActionThreshold,
        [service, rule, minutes](auto reply) {
            reply(service->m_parts.controls.SetPolicy(rule, minutes));
        },
        "Power-off policy " + std::string(name) + " set to " +
            (minutes == 0 ? std::string("off") : std::to_string(minutes) + " min"));
    return 1;
}

int MonitorBusService::NewPack(sd_bus_message* call, void* self, sd_bus_error* error) {
    const char* name = nullptr;
    if (const int r = sd_bus_message_read(call, "s", &name); r < 0) {
        return r;
    }
    const std::string_view pack(name);
    if (pack != "A" && pack != "B") {
        return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "No pack \"%s\": A or B", name);
    }
    // The controls take the pack as an index: "A" is 0, "B" is 1.
    const int index = pack == "A" ? 0 : 1;
    MonitorBusService* service = Self(self);
    service->Authorized(call, kActionNewPack, [service, call, index](auto reply) {
        reply(service->m_parts.controls.NewPack(index, CallerOf(call)));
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
    service->Authorized(
        call, kActionPort,
        [service, number](auto reply) {
            // The result comes through a callback, so reply and number are copied into it. On
            // failure the port's name is put before the error.
            service->m_parts.controls.OpenPort(number, [reply, number](const auto& result) {
                reply(result.open ? Failure{}
                                  : Failure{.reason = PortMap::PortName(number) + ": " +
                                                      result.error.Describe()});
            });
        },
        "Port " + PortMap::PortName(number) + " opened");
    return 1;
}

int MonitorBusService::ClosePort(sd_bus_message* call, void* self, sd_bus_error*) {
    MonitorBusService* service = Self(self);
    // The reply waits for the controls to report back, but what they report is ignored, so once
    // polkit allows it the caller is told of success.
    service->Authorized(
        call, kActionPort,
        [service](auto reply) {
            service->m_parts.controls.ClosePort([reply](const auto&) { reply({}); });
        },
        "Port closed (the module is not watched until a port is opened)");
    return 1;
}

// Changes nothing, so it answers at once and does not ask polkit.
int MonitorBusService::LogLines(sd_bus_message* call, void* self, sd_bus_error*) {
    std::vector<std::pair<std::string, std::string>> lines;
    for (const LogEntry& entry : Self(self)->m_parts.log.History()) {
        lines.emplace_back(entry.line, LevelOf(entry.mark));
    }
    return ReplyWithPairs(call, lines);
}

int MonitorBusService::VariableTexts(sd_bus_message* call, void* self, sd_bus_error*) {
    std::vector<std::pair<std::string, std::string>> texts;
    // Taken from m_announced in its order, with repeated names kept, since the pairs go out as a
    // list and not as a dictionary.
    for (const StatusValue& value : Self(self)->m_announced.variables) {
        texts.emplace_back(value.name, value.Text());
    }
    return ReplyWithPairs(call, texts);
}

}  // namespace korvel::bus
