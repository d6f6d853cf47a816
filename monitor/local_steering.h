#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "link/lan_config_exchange.h"
#include "link/mcu_link.h"
#include "monitor/module_controls.h"
#include "monitor/module_steering.h"
#include "platform/clock.h"
#include "platform/settings_store.h"

namespace korvel {

// The standalone program's way to its own module: the pages ask this monitor's controls
// and line what a viewer's pages ask the service over the bus. The module's network
// settings are read and written on the monitor thread between its cycles, the only one
// that speaks on the line; every answer is handed to the front's thread.
class LocalSteering final : public ModuleSteering {
public:
    // What a save came to, in the program's own words.
    static constexpr const char* kSaveFailed = "Save config fail";
    static constexpr const char* kNoResult =
        "The module did not tell whether it saved the config; it may not have been saved";

    struct Parts {
        ModuleControls& controls;
        SettingsStore& settings;
        CMcuLink& link;
        Clock& clock;
        // Runs work on the monitor thread at its next cycle's start.
        std::function<void(std::function<void()>)> runOnMonitor;
        // Hands an answer to the front's thread.
        std::function<void(std::function<void()>)> answer;
        std::function<bool()> moduleAnswering;
    };

    explicit LocalSteering(Parts parts);

    void SetOption(ModuleOption option, bool on, Done done) override;
    void SetThreshold(std::int32_t percent, Done done) override;
    void OpenPort(int number, Done done) override;
    void ClosePort(Done done) override;
    void ReadNetworkSettings(SettingsDone done) override;
    void SaveNetworkSettings(const LanConfig& config, Done done) override;
    void LoadNetworkDefaults(SettingsDone done) override;
    bool ModuleAnswering() const override;

    // The threshold the SETTING page shows at the start: the stored one, at least the
    // minimum (and in force); nothing on the very first start, which stores the default.
    std::optional<std::int32_t> StartThreshold();
    // None when the module saved the settings.
    static Failure SaveFailure(LanConfigExchange::SaveOutcome outcome);

private:
    void Answer(Done done, Failure failure);
    // Runs `exchange` with the module on the monitor thread and answers with what it read,
    // or `failure`.
    void ExchangeSettings(std::function<bool(LanConfigExchange&, LanConfig&)> exchange,
                          std::string failure, SettingsDone done);

    Parts m_parts;
};

}  // namespace korvel
