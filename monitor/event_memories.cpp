/*
 * Writes the event memories as six lines of words and reads them back. Format and Parse must
 * change together: Parse checks the number of lines, their order and their words, and gives
 * nothing at all on the first mismatch, so a caller gets whole memories or none. The boot id ties
 * the text to one boot; text from another is refused.
 */
#include "monitor/event_memories.h"

#include <charconv>
#include <vector>

namespace korvel {
namespace {

constexpr std::string_view kHeader = "korvel-monitor event memories 1";

// Runs of spaces count as one separator, so "dc  off " gives dc and off. The words are views into
// the text behind `line` and must not outlive it.
std::vector<std::string_view> Words(std::string_view line) {
    std::vector<std::string_view> words;
    while (!line.empty()) {
        const std::size_t start = line.find_first_not_of(' ');
        if (start == std::string_view::npos) {
            break;
        }
        const std::size_t end = line.find(' ', start);
        words.push_back(line.substr(start, end == std::string_view::npos ? end : end - start));
        line = end == std::string_view::npos ? std::string_view() : line.substr(end);
    }
    return words;
}

// The number must fill the whole text: "87" gives 87, while "87%", an empty word or a value too
// large for T gives none.
template <typename T>
std::optional<T> Number(std::string_view text) {
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

// A cut begun at 1000 with pack A at 80 and pack B unknown gives "dc off since 1000 80 -". The
// boot id must be one word without spaces, or Parse will refuse the text.
std::string EventMemories::Format(const EventMemories& m, const std::string& bootId) {
    std::string text = std::string(kHeader) + "\nboot " + bootId + "\ndc ";
    text += !m.dcInput ? "unknown" : *m.dcInput ? "on" : "off";
    if (m.cutSince) {
        text += " since " + std::to_string(*m.cutSince);
        for (const auto& capacity : m.cutCapacity) {
            text += " " + (capacity ? std::to_string(*capacity) : std::string("-"));
        }
    }
    for (int i = 0; i < 2; ++i) {
        const Pack& p = m.packs[i];
        text += std::string("\npack ") + (i == 0 ? "A" : "B") + (p.present ? " present" : "") +
                (p.full ? " full" : "") + (p.low ? " low" : "") + (p.hot ? " hot" : "");
    }
    return text + "\nend\n";
}

std::optional<EventMemories> EventMemories::Parse(std::string_view text,
                                                  const std::string& bootId) {
    std::vector<std::vector<std::string_view>> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        lines.push_back(Words(text.substr(0, end)));
        // The newline after "end" leaves an empty rest, which stops the loop, so it adds no
        // seventh line.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    // Header, boot, dc, two packs, end: a file cut short is no memory.
    if (lines.size() != 6 || lines[0] != Words(kHeader) || lines[1].size() != 2 ||
        lines[1][0] != "boot" || bootId.empty() || lines[1][1] != bootId ||
        lines[5] != std::vector<std::string_view>{"end"}) {
        return std::nullopt;
    }
    EventMemories m;
    const auto& dc = lines[2];
    if (dc.size() < 2 || dc[0] != "dc") {
        return std::nullopt;
    }
    if (dc[1] == "on" || dc[1] == "off") {
        m.dcInput = dc[1] == "on";
    } else if (dc[1] != "unknown") {
        return std::nullopt;
    }
    // Six words: dc, the state, since, the start and one capacity for each pack; without a cut
    // there are just two.
    if (dc.size() == 6 && dc[2] == "since") {
        m.cutSince = Number<std::time_t>(dc[3]);
        if (!m.cutSince) {
            return std::nullopt;
        }
        for (int i = 0; i < 2; ++i) {
            if (dc[4 + i] != "-") {
                m.cutCapacity[i] = Number<int>(dc[4 + i]);
                if (!m.cutCapacity[i]) {
                    return std::nullopt;
                }
            }
        }
    } else if (dc.size() != 2) {
        return std::nullopt;
    }
    for (int i = 0; i < 2; ++i) {
        const auto& words = lines[3 + i];
        if (words.size() < 2 || words[0] != "pack" || words[1] != (i == 0 ? "A" : "B")) {
            return std::nullopt;
        }
        Pack& p = m.packs[i];
        for (std::size_t w = 2; w < words.size(); ++w) {
            // Flags may stand in any order and a missing one means false; an unknown word refuses
            // the whole text.
            bool* flag = words[w] == "present" ? &p.present
                         : words[w] == "full"  ? &p.full
                         : words[w] == "low"   ? &p.low
                         : words[w] == "hot"   ? &p.hot
                                               : nullptr;
            if (flag == nullptr) {
                return std::nullopt;
            }
            *flag = true;
        }
    }
    return m;
}

}  // namespace korvel
