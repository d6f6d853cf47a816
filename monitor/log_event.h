#pragma once

#include <array>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "link/battery_snapshot.h"

namespace korvel {

// What a log line is about, for those who act on lines without reading their text (the
// administrator's event hook). The names are part of the command line's contract: never
// rename one.
enum class EventKind {
    kNote,
    kDcOn,
    kDcOff,
    kPackOn,
    kPackOff,
    kPackFull,
    kPackLow,
    kPackHot,
    kAlarm,
    kModuleLost,
    kModuleBack,
    kModuleRequest,
    kLowCapacity,
    kNetworkShutdown,
    kNetworkDone,
    kShutdown,
    kHookResult,
};

struct EventName {
    EventKind kind;
    std::string_view name;
    std::string_view meaning;
};

inline constexpr std::array<EventName, 17> kEventNames{{
    {EventKind::kNote, "note", "any other line of the log (a setting or the network server)"},
    {EventKind::kDcOn, "dc-on", "DC input is on"},
    {EventKind::kDcOff, "dc-off", "DC input is off: the packs carry the load"},
    {EventKind::kPackOn, "pack-on", "a pack was connected"},
    {EventKind::kPackOff, "pack-off", "a pack was removed"},
    {EventKind::kPackFull, "pack-full", "a pack is full"},
    {EventKind::kPackLow, "pack-low", "a pack's capacity is low"},
    {EventKind::kPackHot, "pack-hot", "a pack is over 60 C"},
    {EventKind::kAlarm, "alarm", "the alarm notice: low capacity without DC input, heat, voltage"},
    {EventKind::kModuleLost, "module-lost", "the module has not answered for a minute"},
    {EventKind::kModuleBack, "module-back", "the module answers again"},
    {EventKind::kModuleRequest, "module-request", "the module asked for the power-off"},
    {EventKind::kLowCapacity, "low-capacity",
     "without DC input every pack stayed under the threshold: the power-off follows"},
    {EventKind::kNetworkShutdown, "network-fsd", "the NUT clients were told to shut down"},
    {EventKind::kNetworkDone, "network-done", "the NUT clients logged out, or their time ran out"},
    {EventKind::kShutdown, "shutdown",
     "the computer powers off once this hook has finished (or its time ran out)"},
    {EventKind::kHookResult, "hook", "how an event hook ended (never runs a hook itself)"},
}};

constexpr std::string_view EventNameOf(EventKind kind) {
    for (const EventName& entry : kEventNames) {
        if (entry.kind == kind) {
            return entry.name;
        }
    }
    return "note";
}

// The module's state when the event was written, as the monitor knew it: nothing while the
// module does not answer (a closed port shows DC input off, which says nothing of the mains).
struct EventReadings {
    std::optional<bool> dcInput;
    std::array<std::optional<int>, BatterySnapshot::kPacks> capacity;  // percent, present packs

    static EventReadings Of(const BatterySnapshot& s, bool answering) {
        EventReadings r;
        if (!answering) {
            return r;
        }
        r.dcInput = s.dcInput;
        for (int i = 0; i < BatterySnapshot::kPacks; ++i) {
            if (s.present[i]) {
                r.capacity[i] = s.values[i].capacity;
            }
        }
        return r;
    }
};

// One line of the log as its writer means it: the text as shown, and what it is about.
struct LogEvent {
    EventKind kind = EventKind::kNote;
    std::string text{};
    int mark = 0;  // 0 notice, 1 warning, as the log's lines
    EventReadings readings{};
    std::optional<int> pack{};  // 0 for A, 1 for B
    std::time_t time = 0;       // set by the log as it writes the line

    // "A" or "B", or empty for a line about no pack.
    std::string PackName() const {
        return pack ? std::string(1, *pack == 0 ? 'A' : 'B') : std::string();
    }
};

}  // namespace korvel
