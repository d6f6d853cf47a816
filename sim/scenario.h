#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"

#include "platform/expected.h"

namespace korvel::sim {

// Timed control commands. A scenario file holds one step a line, "SECONDS COMMAND", with
// SECONDS counted from the simulator's start (decimals allowed); blank lines and lines
// starting with '#' are skipped. Steps run in time order.
class Scenario {
public:
    struct Step {
        Clock::duration at;
        std::string command;
    };

    static Expected<Scenario> Parse(std::string_view text);
    // A built-in scenario by name, or a scenario file by path.
    static Expected<Scenario> Load(const std::string& nameOrPath);
    static std::optional<std::string_view> BuiltinText(std::string_view name);
    static std::vector<std::string_view> BuiltinNames();

    // The commands whose time has come, each once.
    std::vector<std::string> Due(Clock::duration elapsed);
    const std::vector<Step>& Steps() const { return m_steps; }

private:
    std::vector<Step> m_steps;
    std::size_t m_next = 0;
};

}  // namespace korvel::sim
