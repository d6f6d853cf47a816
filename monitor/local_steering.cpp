/*
 * Passes option, threshold and port requests to the controls and runs the network settings
 * exchanges as jobs handed to runOnMonitor. Results go back through the answer hook, so a caller's
 * callback is run by that hook and not directly from here. An empty Failure stands for success.
 * Jobs and callbacks hold a bare `this`, so the object has to outlive those still waiting.
 */
#include "monitor/local_steering.h"

#include <algorithm>
#include <utility>

#include "monitor/low_capacity_rule.h"
#include "monitor/settings_keys.h"
#include "platform/port_map.h"

namespace korvel {

LocalSteering::LocalSteering(Parts parts) : m_parts(std::move(parts)) {}

// The closure owns its callback and failure, so it stays valid if the hook runs it after this call
// has returned.
void LocalSteering::Answer(Done done, Failure failure) {
    m_parts.answer([done = std::move(done), failure = std::move(failure)] { done(failure); });
}

void LocalSteering::SetOption(ModuleOption option, bool on, Done done) {
    m_parts.controls.RequestOption(option, on);
    // The answer tells that the request was made, not that the module has carried it out.
    Answer(std::move(done), {});
}

void LocalSteering::SetThreshold(std::int32_t percent, Done done) {
    Answer(std::move(done), m_parts.controls.SetThreshold(percent));
}

void LocalSteering::OpenPort(int number, Done done) {
    m_parts.controls.OpenPort(number, [this, number, done = std::move(done)](const auto& result) {
        Answer(done, result.open ? Failure{}
                                 : Failure{.reason = PortMap::PortName(number) + ": " +
                                                     result.error.Describe()});
    });
}

void LocalSteering::ClosePort(Done done) {
    m_parts.controls.ClosePort([this, done = std::move(done)](const auto&) { Answer(done, {}); });
}

// `exchange` runs inside the monitor job and returns whether it filled `config`; `failure` is the
// reason given when it did not.
void LocalSteering::ExchangeSettings(std::function<bool(LanConfigExchange&, LanConfig&)> exchange,
                                     std::string failure, SettingsDone done) {
    m_parts.runOnMonitor([this, exchange = std::move(exchange), failure = std::move(failure),
                          done = std::move(done)] {
        LanConfigExchange lan(m_parts.link, m_parts.clock);
        LanConfig config;
        // Starts as the failure, so `done` gets settings only after an exchange that returned
        // true, never a half-filled config.
        Expected<LanConfig> read = Failure{.reason = failure};
        if (exchange(lan, config)) {
            read = std::move(config);
        }
        m_parts.answer([done, read = std::move(read)] { done(read); });
    });
}

void LocalSteering::ReadNetworkSettings(SettingsDone done) {
    ExchangeSettings(
        [](LanConfigExchange& lan, LanConfig& config) { return lan.ReadLanConfig(config); },
        "the module did not give its network settings", std::move(done));
}

void LocalSteering::LoadNetworkDefaults(SettingsDone done) {
    ExchangeSettings(
        [](LanConfigExchange& lan, LanConfig& config) {
            // The read that follows the reset fetches the new values and decides between success
            // and failure.
            lan.LoadDefaults();
            return lan.ReadLanConfig(config);
        },
        "the module took its defaults but did not give them", std::move(done));
}

void LocalSteering::SaveNetworkSettings(const LanConfig& config, Done done) {
    m_parts.runOnMonitor([this, config, done = std::move(done)] {
        LanConfigExchange lan(m_parts.link, m_parts.clock);
        Answer(done, SaveFailure(lan.SaveLanConfig(config)));
    });
}

// With no moduleAnswering hook set, the module counts as answering.
bool LocalSteering::ModuleAnswering() const {
    return !m_parts.moduleAnswering || m_parts.moduleAnswering();
}

// Without a stored value the default is written to the settings for later starts to find; this
// time nothing is passed to the controls and nothing is returned.
std::optional<std::int32_t> LocalSteering::StartThreshold() {
    const std::optional<std::int32_t> stored = m_parts.settings.Read(settings_key::kLowCapacity);
    if (!stored) {
        // The controller keeps its own default; the field stays empty.
        m_parts.settings.Write(settings_key::kLowCapacity, LowCapacityRule::kDefaultThreshold);
        return std::nullopt;
    }
    // A hand-edited value below the minimum is not used (the controller says so in the log).
    const std::int32_t threshold = std::max(*stored, LowCapacityRule::kMinimumThreshold);
    // The raised value goes to the controls and the caller; the stored one is left as it was.
    m_parts.controls.SetThreshold(threshold);
    return threshold;
}

Failure LocalSteering::SaveFailure(LanConfigExchange::SaveOutcome outcome) {
    using Outcome = LanConfigExchange::SaveOutcome;
    switch (outcome) {
        case Outcome::kSaved:
            return {};
        case Outcome::kFailed:
            return {.reason = kSaveFailed};
        case Outcome::kPasswordMissing:
            return {.reason = "password can't be empty, can't save config"};
        case Outcome::kUserNameMissing:
            return {.reason =
                        "user name can't be empty when a password is given, can't save config"};
        case Outcome::kCredentialTooLong:
            return {
                .reason =
                    "user name and password can't be longer than 19 characters, can't save config"};
        case Outcome::kNoResult:
            return {.reason = kNoResult};
    }
    // Reached by an outcome that no case names, which then counts as a failed save.
    return {.reason = kSaveFailed};
}

}  // namespace korvel
