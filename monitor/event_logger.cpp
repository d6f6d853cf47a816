/*
 * Compares what a cycle reported with flags of what was last logged and writes a line where they
 * differ. LogStateChanges stores the cycle's readings first, because Write puts them into the
 * lines, then handles DC input and the pack's own conditions. The DC flags and the cut are shared
 * by the calls for both packs, so the first call that reports a DC change logs it and the other
 * finds it done. Restore has to run before the first LogStateChanges to keep known states from
 * being logged again.
 */
#include "monitor/event_logger.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace korvel {

namespace {

std::string PackText(const char* format, int battery) {
    char text[64];
    std::snprintf(text, sizeof text, format, battery == 0 ? "A" : "B");
    return text;
}

}  // namespace

EventLogger::EventLogger(CSysLog& log, const Clock& clock, WallClock wall)
    : m_log(log), m_clock(clock), m_wall(std::move(wall)) {}

EventMemories EventLogger::Memories() const {
    EventMemories m;
    // Both flags are false until a DC state has been logged or restored; dcInput then stays empty,
    // meaning unknown rather than off.
    if (m_dcOnLogged || m_dcOffLogged) {
        m.dcInput = m_dcOnLogged;
    }
    if (m_cut.Begun()) {
        m.cutSince = m_cutWall;
        m.cutCapacity = m_cut.Capacities();
    }
    for (int i = 0; i < BatterySnapshot::kPacks; ++i) {
        m.packs[i] = {.present = m_onLogged[i],
                      .full = m_fullLogged[i],
                      .low = m_lowLogged[i],
                      .hot = m_over60Logged[i]};
    }
    return m;
}

void EventLogger::Restore(const EventMemories& m) {
    if (m.dcInput) {
        m_dcOnLogged = *m.dcInput;
        m_dcOffLogged = !*m.dcInput;
    }
    // An empty dcInput does not equal false, so a cut is taken up only when the input was known to
    // be off.
    if (m.cutSince && m.dcInput == false) {
        // The cut's length goes on from its start on the wall clock.
        const auto lasted = std::chrono::seconds(std::max<std::time_t>(0, m_wall() - *m.cutSince));
        // With a stored start of 1000 and a wall clock at 1090 the cut is placed 90 s before
        // Now(); a wall clock set back gives 0 s, not a start in the future.
        m_cut.Restore(m_clock.Now() - lasted, m.cutCapacity);
        m_cutWall = m.cutSince;
    }
    for (int i = 0; i < BatterySnapshot::kPacks; ++i) {
        const EventMemories::Pack& p = m.packs[i];
        m_onLogged[i] = p.present;
        m_offLogged[i] = !p.present;
        m_fullLogged[i] = p.full;
        m_lowLogged[i] = p.low;
        m_over60Logged[i] = p.hot;
    }
}

void EventLogger::Write(EventKind kind, std::string text, std::optional<int> battery, int mark) {
    m_log.Write({.kind = kind,
                 .text = std::move(text),
                 .mark = mark,
                 .readings = m_readings,
                 .pack = battery,
                 .cause = m_cause});
}

void EventLogger::Latch(bool condition, bool& logged, EventKind kind, const char* format,
                        int battery, int mark) {
    // For readings true, true, false, true a line is written at the first and the fourth: the
    // false one rearms the latch.
    if (!condition) {
        logged = false;
    } else if (!logged) {
        Write(kind, PackText(format, battery), battery, mark);
        logged = true;
    }
}

void EventLogger::LogStateChanges(int i, const BatterySnapshot& s, const Reported& reported) {
    m_readings = EventReadings::Of(s, reported.dcInput);
    // Until the module reports again the memories wait: its silence is no change.
    if (reported.dcInput) {
        LogDcChange(s);
    }
    if (!reported.packs[i]) {
        return;
    }
    LogPackChanges(i, s);
}

void EventLogger::LogDcChange(const BatterySnapshot& s) {
    if (s.dcInput) {
        if (!m_dcOnLogged) {
            // Asked before End, so that a first reading at the start with DC already on is logged
            // without a cut notice.
            const bool cutEnds = m_cut.Begun();
            const std::string text = m_cut.End(m_clock.Now(), s);
            Write(EventKind::kDcOn, text, std::nullopt, CSysLog::kNotice);
            if (cutEnds && m_cutNotice) {
                m_cutNotice(text, false);
            }
            m_cutWall.reset();
            m_dcOnLogged = true;
            m_dcOffLogged = false;
        }
    } else {
        if (!m_dcOffLogged) {
            m_cut.Begin(m_clock.Now(), s);
            m_cutWall = m_wall();
            Write(EventKind::kDcOff, "DC Input Off", std::nullopt, CSysLog::kWarning);
            if (m_cutNotice) {
                m_cutNotice(kCutText, true);
            }
            m_dcOffLogged = true;
        }
        // Stands outside the test above, so a cut taken back by Restore, which skips Begin, is
        // sampled as well.
        m_cut.Sample(m_clock.Now(), s);
        m_dcOnLogged = false;
    }
}

void EventLogger::LogPackChanges(int i, const BatterySnapshot& s) {
    if (s.present[i]) {
        if (!m_onLogged[i]) {
            Write(EventKind::kPackOn, PackText("Battery %s On", i), i, CSysLog::kNotice);
            m_onLogged[i] = true;
            m_offLogged[i] = false;
        }
    } else {
        if (!m_offLogged[i]) {
            Write(EventKind::kPackOff, PackText("Battery %s Off", i), i, CSysLog::kWarning);
            m_offLogged[i] = true;
        }
        m_onLogged[i] = false;
    }

    Latch(s.full[i], m_fullLogged[i], EventKind::kPackFull, "Battery %s is full", i,
          CSysLog::kNotice);
    // While the pack is away its low and hot memories keep their values.
    if (!s.present[i]) {
        // A low pack that is pulled and comes back still low thus gets no second line; the full
        // memory above does follow an absent pack's reading.
        return;
    }
    Latch(s.capacityLow[i], m_lowLogged[i], EventKind::kPackLow, "Battery %s capacity low", i,
          CSysLog::kWarning);
    Latch(s.over60[i], m_over60Logged[i], EventKind::kPackHot, "Battery %s temperature is over 60C",
          i, CSysLog::kWarning);
}

}  // namespace korvel
