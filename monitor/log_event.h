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
    kOnBattery,
    kRuntimeLow,
    kPowerOffWarning,
    kPowerOffCancelled,
    kPowerOffFailed,
    kPackHealth,
};

// What each name means is told in the README (Event hooks) and the man pages.
struct EventName {
    EventKind kind;
    std::string_view name;
};

inline constexpr std::array<EventName, 23> kEventNames{{
    {EventKind::kNote, "note"},
    {EventKind::kDcOn, "dc-on"},
    {EventKind::kDcOff, "dc-off"},
    {EventKind::kPackOn, "pack-on"},
    {EventKind::kPackOff, "pack-off"},
    {EventKind::kPackFull, "pack-full"},
    {EventKind::kPackLow, "pack-low"},
    {EventKind::kPackHot, "pack-hot"},
    {EventKind::kAlarm, "alarm"},
    {EventKind::kModuleLost, "module-lost"},
    {EventKind::kModuleBack, "module-back"},
    {EventKind::kModuleRequest, "module-request"},
    {EventKind::kLowCapacity, "low-capacity"},
    {EventKind::kNetworkShutdown, "network-fsd"},
    {EventKind::kNetworkDone, "network-done"},
    {EventKind::kShutdown, "shutdown"},
    {EventKind::kHookResult, "hook"},
    {EventKind::kOnBattery, "on-battery"},
    {EventKind::kRuntimeLow, "runtime-low"},
    {EventKind::kPowerOffWarning, "power-off-warning"},
    {EventKind::kPowerOffCancelled, "power-off-cancelled"},
    {EventKind::kPowerOffFailed, "power-off-failed"},
    {EventKind::kPackHealth, "pack-health"},
}};

// Why an event was written, for the hook (KORVEL_CAUSE): a change the module reported, the
// state as first read at the monitor's start or again once the module answers after a
// silence (no change at all), or the network clients.
enum class EventCause { kModule, kStart, kModuleBack, kNetwork };

constexpr std::string_view CauseName(EventCause cause) {
    switch (cause) {
        case EventCause::kStart:
            return "start";
        case EventCause::kModuleBack:
            return "module-back";
        case EventCause::kNetwork:
            return "network";
        case EventCause::kModule:
            break;
    }
    return "module";
}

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

    friend bool operator==(const EventReadings&, const EventReadings&) = default;
};

// One line of the log as its writer means it: the text as shown, and what it is about.
struct LogEvent {
    EventKind kind = EventKind::kNote;
    std::string text{};
    int mark = 0;  // 0 notice, 1 warning, as the log's lines
    EventReadings readings{};
    std::optional<int> pack{};  // 0 for A, 1 for B
    std::time_t time = 0;       // set by the log as it writes the line
    EventCause cause = EventCause::kModule;
    std::string rule{};  // the power-off rule a power-off line is about, else empty
    bool drill = false;  // a line of a power-off drill: nothing is powered off

    // "A" or "B", or empty for a line about no pack.
    std::string PackName() const {
        return pack ? std::string(1, *pack == 0 ? 'A' : 'B') : std::string();
    }
};

}  // namespace korvel
