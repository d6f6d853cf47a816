#pragma once

#include <array>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace korvel {

// What the event log last said of the module: DC input (and since when it is off, with the
// packs' capacities then), and each pack's presence, full, low and hot conditions. Kept
// across a restart of the monitor within one boot, so that the state it finds is news only
// where it differs: a restart during a cut is no second cut.
struct EventMemories {
    struct Pack {
        bool present = false;
        bool full = false;
        bool low = false;
        bool hot = false;
        friend bool operator==(const Pack&, const Pack&) = default;
    };
    std::optional<bool> dcInput;  // unknown until the module first told it
    std::optional<std::time_t> cutSince;
    std::array<std::optional<int>, 2> cutCapacity{};
    std::array<Pack, 2> packs{};

    friend bool operator==(const EventMemories&, const EventMemories&) = default;

    // A few lines of text, headed by the boot they were written in.
    static std::string Format(const EventMemories& memories, const std::string& bootId);
    // The memories, if `text` is whole and was written in boot `bootId`.
    static std::optional<EventMemories> Parse(std::string_view text, const std::string& bootId);
};

// Where the memories are kept between runs.
class EventMemoryStore {
public:
    virtual ~EventMemoryStore() = default;
    // Those of this boot, if any.
    virtual std::optional<EventMemories> Load() = 0;
    virtual void Save(const EventMemories& memories) = 0;
};

}  // namespace korvel
