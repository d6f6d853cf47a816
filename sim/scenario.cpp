/*
 * Turns scenario text into a time-ordered list of control commands and hands them out as time
 * passes. Load finds the text, first among the built-in scenarios and then in a regular file of
 * bounded size, and Parse checks it line by line, trying each command on a throwaway simulator
 * through CheckCommand. The first bad line fails the whole scenario, so a Scenario that was
 * returned holds only commands that SimControl accepted. Due then walks the sorted steps with a
 * cursor that moves only forward.
 */
#include "sim/scenario.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "sim/fault_injector.h"
#include "sim/sim_control.h"
#include "sim/sim_module.h"

namespace korvel::sim {
namespace {

// Both views refer to string literals, so what BuiltinText and BuiltinNames return stays valid for
// the whole run.
struct Builtin {
    std::string_view name;
    std::string_view text;
};

// Kept short enough for a demonstration: each ends within a few minutes, but for the year
// of outages, which takes three hours.
constexpr std::array<Builtin, 8> kBuiltins{{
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
    {.name = "degraded-pack",
     .text = "# The packs as cells under a 40 W load. Pack B is worn (900 cycles, two years)\n"
             "# and its run-time register still reports a new pack's time. The DC input\n"
             "# fails after 15 s; B runs flat long before A.\n"
             "0 load 40\n"
             "0 noise 30 10\n"
             "0 set B cycles 900\n"
             "0 set B age 730\n"
             "0 set B resistance 220\n"
             "0 set B optimism 1.6\n"
             "15 dc off\n"},
    {.name = "load-steps",
     .text = "# The packs as cells; the DC input fails after 15 s under 20 W, the load\n"
             "# steps to 60 W two minutes later and down to 10 W two minutes after that.\n"
             "0 load 20\n"
             "0 noise 30 10\n"
             "15 dc off\n"
             "135 load 60\n"
             "255 load 10\n"},
    {.name = "year-of-outages",
     .text = "# A year of monthly outages in three hours, the packs as cells under a 30 W load\n"
             "# (small ones, 300 mAh new, so that a month takes a quarter of an hour): each month\n"
             "# the DC input fails for 5 min, returns and charges the packs again; then both packs "
             "are\n"
             "# a month older and pack B, worked hard, 150 cycles more. B wears under 70 % of its\n"
             "# first count in the tenth month; A barely fades.\n"
             "0 load 30\n"
             "0 noise 30 10\n"
             "0 set A design 300\n"
             "0 set B design 300\n"
             "15 dc off\n"
             "315 dc on\n"
             "895 set A age 30\n"
             "895 set B age 30\n"
             "895 set B cycles 150\n"
             "915 dc off\n"
             "1215 dc on\n"
             "1795 set A age 60\n"
             "1795 set B age 60\n"
             "1795 set B cycles 300\n"
             "1815 dc off\n"
             "2115 dc on\n"
             "2695 set A age 90\n"
             "2695 set B age 90\n"
             "2695 set B cycles 450\n"
             "2715 dc off\n"
             "3015 dc on\n"
             "3595 set A age 120\n"
             "3595 set B age 120\n"
             "3595 set B cycles 600\n"
             "3615 dc off\n"
             "3915 dc on\n"
             "4495 set A age 150\n"
             "4495 set B age 150\n"
             "4495 set B cycles 750\n"
             "4515 dc off\n"
             "4815 dc on\n"
             "5395 set A age 180\n"
             "5395 set B age 180\n"
             "5395 set B cycles 900\n"
             "5415 dc off\n"
             "5715 dc on\n"
             "6295 set A age 210\n"
             "6295 set B age 210\n"
             "6295 set B cycles 1050\n"
             "6315 dc off\n"
             "6615 dc on\n"
             "7195 set A age 240\n"
             "7195 set B age 240\n"
             "7195 set B cycles 1200\n"
             "7215 dc off\n"
             "7515 dc on\n"
             "8095 set A age 270\n"
             "8095 set B age 270\n"
             "8095 set B cycles 1350\n"
             "8115 dc off\n"
             "8415 dc on\n"
             "8995 set A age 300\n"
             "8995 set B age 300\n"
             "8995 set B cycles 1500\n"
             "9015 dc off\n"
             "9315 dc on\n"
             "9895 set A age 330\n"
             "9895 set B age 330\n"
             "9895 set B cycles 1650\n"
             "9915 dc off\n"
             "10215 dc on\n"
             "10795 set A age 360\n"
             "10795 set B age 360\n"
             "10795 set B cycles 1800\n"},
    {.name = "module-shutdown",
     .text = "# The module asks the host to shut down after 15 s.\n"
             "15 shutdown request\n"},
}};

// A scenario is a few dozen short lines; these bounds keep a wrong file (a log, a binary,
// /dev/zero) from being read without end or echoed to a terminal.
constexpr std::size_t kMaxFileBytes = 1024 * 1024;
constexpr std::size_t kMaxLineLength = 1000;
// About 115 days: beyond any run, and far from the clock's range.
constexpr double kMaxSeconds = 1e7;

// A line as an error message may quote it: cut short, control bytes and non-ASCII as \xNN.
std::string Quote(std::string_view line) {
    constexpr std::size_t kShown = 60;
    std::string text;
    std::size_t i = 0;
    // The limit is tested before each character, and an escape adds four at once, so the text can
    // reach 63 characters: 59 plain ones and then one \x07.
    for (; i < line.size() && text.size() < kShown; ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        // The quote and the backslash are escaped too, so that a quote in the line cannot be taken
        // for the closing one, nor a literal \x41 for an escaped byte.
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            text += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            text += escaped;
        }
    }
    // The loop stops short of the end only when the limit cut the line, so the dots mark exactly
    // that case.
    return "\"" + text + (i < line.size() ? "...\"" : "\"");
}

// Runs a step on a module of its own, so that a command the simulator would refuse is
// found when the file is read, not minutes into a run.
std::string CheckCommand(std::string_view command) {
    // The objects are local, so trying "unplug" or "fault silence on" here does not touch the
    // running simulator. A fresh module for each command is enough, because Execute accepts or
    // refuses by the words of the command and not by the module's state.
    SimModule module;
    FaultInjector faults;
    std::atomic<bool> plugged{true};
    SimControl control(module, faults, plugged);
    const std::string answer = control.Execute(command);
    // SimControl starts each refusal with "error"; any other answer, be it "ok", a number or a
    // status text, counts as accepted.
    if (answer.rfind("error", 0) != 0) {
        return {};
    }
    // The simulator's refusal may quote the command, which is already shown quoted.
    std::string refusal = answer.substr(0, 120);
    for (char& c : refusal) {
        // Bytes from 0x80 up are caught whether char is signed or not: as negative values they are
        // below 0x20, as positive ones above 0x7F.
        if (c < 0x20 || c >= 0x7F) {
            c = '?';
        }
    }
    return refusal;
}

// Carriage returns count as blanks, so files with CRLF line ends parse like others. The result is
// a view into the argument and lives no longer than its text.
std::string_view Trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

}  // namespace

Expected<Scenario> Scenario::Parse(std::string_view text) {
    Scenario scenario;
    int lineNumber = 0;
    while (!text.empty()) {
        const auto end = text.find('\n');
        // On a last line without a newline, end is npos and substr takes all that remains; the
        // next statement then empties the text, which ends the loop.
        const std::string_view raw = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        ++lineNumber;
        const auto fail = [&](const std::string& why) {
            return Failure{.reason = "line " + std::to_string(lineNumber) + ": " + why};
        };
        if (raw.size() > kMaxLineLength) {
            return fail("longer than " + std::to_string(kMaxLineLength) + " characters");
        }
        const std::string_view line = Trim(raw);
        if (line.empty() || line.front() == '#') {
            continue;
        }
        // Comment lines were skipped above, so this applies to steps alone. A tab may separate
        // words, and a carriage return at the line's end is already trimmed.
        if (std::any_of(line.begin(), line.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20 && c != '\t'; })) {
            return fail("control bytes in " + Quote(line) + "; is this a scenario file?");
        }
        double seconds = 0.0;
        // from_chars stops at the first character that is not part of the number: "15 dc off"
        // gives 15 and leaves " dc off" as the rest.
        const auto [rest, parseError] =
            std::from_chars(line.data(), line.data() + line.size(), seconds);
        const std::string_view command =
            Trim(std::string_view(rest, line.data() + line.size() - rest));
        // from_chars also reads "inf" and "nan", hence the isfinite test. The last condition wants
        // a blank after the number, so "15dc off" is refused; it looks at *rest only when rest is
        // not the end of the line.
        if (parseError != std::errc() || !std::isfinite(seconds) || seconds < 0.0 ||
            seconds > kMaxSeconds || command.empty() ||
            (rest != line.data() + line.size() && *rest != ' ' && *rest != '\t')) {
            return fail("expected \"SECONDS COMMAND\" (SECONDS from 0 to 1e7), got " + Quote(line));
        }
        if (const std::string refused = CheckCommand(command); !refused.empty()) {
            return fail(Quote(command) + ": " + refused);
        }
        // The command is copied, because the text may be a buffer that Load drops on return.
        scenario.m_steps.push_back({.at = std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(seconds)),
                                    .command = std::string(command)});
    }
    // Stable, so steps with equal times keep their order in the file: lines at 30, 15 and 30 run
    // as the second, the first, the third. Due relies on this sorting.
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

Expected<Scenario> Scenario::Load(const std::string& nameOrPath) {
    // A built-in name wins over a file of the same name; a path such as "./overheat" still reaches
    // the file.
    if (const auto text = BuiltinText(nameOrPath)) {
        return Parse(*text);
    }
    const auto fail = [](const std::string& why) { return Failure{.reason = why}; };
    std::error_code statError;
    // status follows symbolic links, so the type tested below is that of the target: a link to a
    // regular file is accepted, one to a FIFO is not.
    const auto status = std::filesystem::status(nameOrPath, statError);
    if (status.type() == std::filesystem::file_type::not_found) {
        return fail("no built-in scenario and no file named " + Quote(nameOrPath));
    }
    // A FIFO or a device could block the start or never end.
    if (status.type() != std::filesystem::file_type::regular) {
        return fail(nameOrPath + ": not a regular file");
    }
    std::ifstream file(nameOrPath, std::ios::binary);
    if (!file) {
        return Failure::OfErrno(nameOrPath + ": cannot be read", errno);
    }
    // One byte more than allowed, so that a file of exactly the limit passes while a longer one
    // fills the buffer and shows itself without being read to its end.
    std::string content(kMaxFileBytes + 1, '\0');
    file.read(content.data(), static_cast<std::streamsize>(content.size()));
    // A short file ends the read early and sets the stream's fail state; gcount still tells how
    // many bytes arrived.
    content.resize(static_cast<std::size_t>(file.gcount()));
    if (content.size() > kMaxFileBytes) {
        return fail(nameOrPath + ": larger than " + std::to_string(kMaxFileBytes) +
                    " bytes; is this a scenario file?");
    }
    Expected<Scenario> scenario = Parse(content);
    if (!scenario) {
        return fail(nameOrPath + ": " + scenario.Error().reason);
    }
    return scenario;
}

std::vector<std::string> Scenario::Due(Clock::duration elapsed) {
    std::vector<std::string> due;
    // A late call returns everything missed, in order: for pull-pack, a first call at 50 s gives
    // both "pack A out" and "pack A in". A step whose time equals elapsed is due.
    while (m_next < m_steps.size() && m_steps[m_next].at <= elapsed) {
        due.push_back(m_steps[m_next++].command);
    }
    return due;
}

}  // namespace korvel::sim
