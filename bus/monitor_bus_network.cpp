// The module's network settings over the bus: read, saved and reset on the monitor's own
// thread, the only one that speaks on the line, and answered on the loop's.

#include <algorithm>

#include "bus/bus_names.h"
#include "bus/monitor_bus_service.h"
#include "bus/network_settings.h"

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

int MonitorBusService::RunExchange(sd_bus_message* call, Exchange exchange, sd_bus_error* error,
                                   std::function<void()> then) {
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
    m_parts.runOnMonitor([this, alive = m_alive, asked, reply, exchange = std::move(exchange),
                          then = std::move(then)]() mutable {
        LanConfigExchange lan(m_parts.link, m_parts.clock);
        const std::string failure = exchange(lan, reply.get());
        m_parts.loop.Post([this, alive = std::move(alive), asked = std::move(asked),
                           reply = std::move(reply), failure, then = std::move(then)] {
            if (!*alive) {
                return;
            }
            if (failure.empty()) {
                if (then) {
                    then();
                }
                sd_bus_send(nullptr, reply.get(), nullptr);
            } else {
                sd_bus_reply_method_errorf(asked.get(), kErrorFailed, "%s", failure.c_str());
            }
            m_exchangeBusy = false;
        });
    });
    return 1;
}

void MonitorBusService::ReadSettings(sd_bus_message* call) {
    if (m_lastSettings && m_parts.clock.Now() < m_lastSettingsUntil) {
        sd_bus_message* reply = nullptr;
        if (sd_bus_message_new_method_return(call, &reply) >= 0 &&
            NetworkSettings::Append(reply, *m_lastSettings) >= 0) {
            sd_bus_send(nullptr, reply, nullptr);
        } else {
            sd_bus_reply_method_errorf(call, kErrorFailed, "cannot answer");
        }
        sd_bus_message_unref(reply);
        return;
    }
    // Filled on the monitor's thread, read on the loop's once the exchange's answer is
    // posted there.
    const auto read = std::make_shared<LanConfig>();
    const Clock::time_point asked = m_parts.clock.Now();
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const int r = RunExchange(
        call,
        [read](LanConfigExchange& lan, sd_bus_message* out) -> std::string {
            if (!lan.ReadLanConfig(*read)) {
                return "the module did not give its network settings";
            }
            return NetworkSettings::Append(out, *read) < 0 ? "cannot answer" : "";
        },
        &error,
        [this, read, asked] {
            m_lastSettings = *read;
            const Clock::time_point now = m_parts.clock.Now();
            m_lastSettingsUntil =
                now + std::max<Clock::duration>(kSettingsReadAgainAfter,
                                                (now - asked) * (kSettingsLineShare - 1));
        });
    if (r < 0) {
        sd_bus_reply_method_error(call, &error);
    }
    sd_bus_error_free(&error);
}

int MonitorBusService::ReadNetworkSettings(sd_bus_message* call, void* self, sd_bus_error*) {
    MonitorBusService* service = Self(self);
    service->WhenAllowed(call, kActionReadNetwork,
                         [service, call] { service->ReadSettings(call); });
    return 1;
}

int MonitorBusService::SaveNetworkSettings(sd_bus_message* call, void* self, sd_bus_error* error) {
    Expected<LanConfig> config = NetworkSettings::Read(call);
    const char* user = nullptr;
    const char* password = nullptr;
    if (config && sd_bus_message_read(call, "ss", &user, &password) < 0) {
        config = Failure{.reason = "the user name and password are strings"};
    }
    if (!config) {
        return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "%s",
                                 config.Error().Describe().c_str());
    }
    // Never logged nor kept: they go to the module once.
    config->userName = user;
    config->password = password;
    MonitorBusService* service = Self(self);
    // What was read before may no longer be so, whatever the save came to.
    service->m_lastSettings.reset();
    service->ExchangeWhenAllowed(
        call, kActionNetwork,
        [config = *config](LanConfigExchange& lan, sd_bus_message*) {
            return SaveFailure(lan.SaveLanConfig(config));
        },
        "The module's network settings saved");
    return 1;
}

int MonitorBusService::LoadNetworkDefaults(sd_bus_message* call, void* self, sd_bus_error*) {
    Self(self)->m_lastSettings.reset();
    Self(self)->ExchangeWhenAllowed(
        call, kActionNetwork,
        [](LanConfigExchange& lan, sd_bus_message* out) -> std::string {
            lan.LoadDefaults();
            LanConfig config;
            if (!lan.ReadLanConfig(config)) {
                return "the module took its defaults but did not give them";
            }
            return NetworkSettings::Append(out, config) < 0 ? "cannot answer" : "";
        },
        "The module's network settings set back to its defaults");
    return 1;
}

}  // namespace korvel::bus
