#pragma once

#include <array>
#include <ctime>
#include <functional>
#include <optional>

#include "link/battery_snapshot.h"
#include "monitor/event_memories.h"
#include "monitor/power_cut.h"
#include "monitor/sys_log.h"
#include "platform/clock.h"

namespace korvel {

// Notices changes in the snapshot and writes one log line per change: DC input, a pack
// connected or removed, full, low, over 60 C. Memories keep a condition from being
// written again while it lasts.
class EventLogger {
public:
    static constexpr const char* kCutText = "DC Input Off: the packs now carry the load";
    using WallClock = std::function<std::time_t()>;
    EventLogger(
        CSysLog& log, const Clock& clock, WallClock wall = [] { return std::time(nullptr); });

    // What this cycle's answers told. The snapshot also holds what a closed port or a
    // silent pack leaves there (DC off, packs gone), which is no news from the module.
    struct Reported {
        bool dcInput = false;         // an alarm word was read
        std::array<bool, 2> packs{};  // the pack's own poll read the alarm word
    };

    // Runs for pack A, then pack B, once per cycle; lines come only from what was reported.
    void LogStateChanges(int battery, const BatterySnapshot& s, const Reported& reported);
    // Told of a cut as it begins (`off`) and of its end, with the log line's text; the
    // return is told only of a cut that was seen begin, not the first reading at the start.
    using CutNotice = std::function<void(const std::string& text, bool off)>;
    void SetCutNotice(CutNotice notice) { m_cutNotice = std::move(notice); }
    // Why the lines written from now on are written: the state as first read at the start,
    // again after a silence, or a change.
    void SetCause(EventCause cause) { m_cause = cause; }

    // What the lines written so far said, to be kept across a restart; and those of the
    // run before, taken back, so that only what differs from them is written.
    EventMemories Memories() const;
    void Restore(const EventMemories& memories);

private:
    void LogDcChange(const BatterySnapshot& s);
    void LogPackChanges(int battery, const BatterySnapshot& s);
    void Write(EventKind kind, std::string text, std::optional<int> battery, int mark);
    // Writes the line once when `condition` starts; `logged` remembers it while it lasts.
    void Latch(bool condition, bool& logged, EventKind kind, const char* format, int battery,
               int mark);

    CSysLog& m_log;
    const Clock& m_clock;
    WallClock m_wall;
    CutNotice m_cutNotice;
    PowerCut m_cut;
    std::optional<std::time_t> m_cutWall;  // when the cut began, on the wall clock
    EventReadings m_readings;              // this cycle's, for the lines it writes
    EventCause m_cause = EventCause::kStart;
    bool m_dcOnLogged = false;
    bool m_dcOffLogged = false;
    std::array<bool, 2> m_onLogged{};
    std::array<bool, 2> m_offLogged{true, true};  // an absent pack is not reported at start
    std::array<bool, 2> m_fullLogged{};
    std::array<bool, 2> m_lowLogged{};
    std::array<bool, 2> m_over60Logged{};
};

}  // namespace korvel
