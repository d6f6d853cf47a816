#include "sim/scenario.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <sstream>

namespace korvel::sim {
namespace {

struct Builtin {
    std::string_view name;
    std::string_view text;
};

// Kept short enough for a demonstration: each ends within a few minutes.
constexpr std::array<Builtin, 5> kBuiltins{{
    {.name = "default", .text = "# DC input on, both packs present and full.\n"},
    {.name = "power-cut",
     .text = "# The DC input fails with both packs at 30 %; they drain at 20 % a minute,\n"
             "# fall below 10 % after about a minute and below 5 % about 15 s later.\n"
             "0 set A capacity 30\n"
             "0 set B capacity 30\n"
             "0 drain 20\n"
             "15 dc off\n"},
    {.name = "pull-pack",
     .text = "# Pack A is pulled after 15 s and put back 30 s later.\n"
             "15 pack A out\n"
             "45 pack A in\n"},
    {.name = "overheat",
     .text = "# Pack B heats past 45 and then 60 degrees, then cools down.\n"
             "15 set B temperature 50\n"
             "30 set B temperature 65\n"
             "60 set B temperature 30\n"},
    {.name = "module-shutdown",
     .text = "# The module asks the host to shut down after 15 s.\n"
             "15 shutdown request\n"},
}};

std::string_view Trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

}  // namespace

std::optional<Scenario> Scenario::Parse(std::string_view text, std::string* error) {
    Scenario scenario;
    int lineNumber = 0;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view raw = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        ++lineNumber;
        const std::string_view line = Trim(raw);
        if (line.empty() || line.front() == '#') {
            continue;
        }
        double seconds = 0.0;
        const auto [rest, parseError] =
            std::from_chars(line.data(), line.data() + line.size(), seconds);
        const std::string_view command =
            Trim(std::string_view(rest, line.data() + line.size() - rest));
        if (parseError != std::errc() || seconds < 0.0 || command.empty() ||
            (rest != line.data() + line.size() && *rest != ' ' && *rest != '\t')) {
            if (error != nullptr) {
                *error = "line " + std::to_string(lineNumber) +
                         ": expected \"SECONDS COMMAND\", got \"" + std::string(line) + "\"";
            }
            return std::nullopt;
        }
        scenario.m_steps.push_back({.at = std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(seconds)),
                                    .command = std::string(command)});
    }
    std::stable_sort(scenario.m_steps.begin(), scenario.m_steps.end(),
                     [](const Step& a, const Step& b) { return a.at < b.at; });
    return scenario;
}

std::optional<std::string_view> Scenario::BuiltinText(std::string_view name) {
    for (const auto& builtin : kBuiltins) {
        if (builtin.name == name) {
            return builtin.text;
        }
    }
    return std::nullopt;
}

std::vector<std::string_view> Scenario::BuiltinNames() {
    std::vector<std::string_view> names;
    for (const auto& builtin : kBuiltins) {
        names.push_back(builtin.name);
    }
    return names;
}

std::optional<Scenario> Scenario::Load(const std::string& nameOrPath, std::string* error) {
    if (const auto text = BuiltinText(nameOrPath)) {
        return Parse(*text, error);
    }
    std::ifstream file(nameOrPath);
    if (!file) {
        if (error != nullptr) {
            *error = "no built-in scenario and no readable file named \"" + nameOrPath + "\"";
        }
        return std::nullopt;
    }
    std::ostringstream content;
    content << file.rdbuf();
    std::string parseError;
    auto scenario = Parse(content.str(), &parseError);
    if (!scenario && error != nullptr) {
        *error = nameOrPath + ": " + parseError;
    }
    return scenario;
}

std::vector<std::string> Scenario::Due(Clock::duration elapsed) {
    std::vector<std::string> due;
    while (m_next < m_steps.size() && m_steps[m_next].at <= elapsed) {
        due.push_back(m_steps[m_next++].command);
    }
    return due;
}

}  // namespace korvel::sim
