// Feeds arbitrary text to the scenario reader: it either refuses with a short, printable
// message or gives steps in time order, each a command the simulator takes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "sim/scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using korvel::sim::Scenario;
    const auto scenario =
        Scenario::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!scenario) {
        const std::string error = scenario.Error().Describe();
        if (error.empty() || error.size() > 300 ||
            !std::all_of(error.begin(), error.end(),
                         [](char c) { return c >= 0x20 && c < 0x7F; })) {
            __builtin_trap();  // a refusal is said in one short, printable line
        }
        return 0;
    }
    const auto& steps = scenario->Steps();
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (steps[i].command.empty() || (i > 0 && steps[i].at < steps[i - 1].at) ||
            steps[i].at.count() < 0) {
            __builtin_trap();
        }
    }
    return 0;
}
