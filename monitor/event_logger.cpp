#include "monitor/event_logger.h"

#include <cstdio>

namespace korvel {

EventLogger::EventLogger(CSysLog& log) : m_log(log) {}

void EventLogger::Write(const char* format, int battery, int mark) {
    char text[64];
    std::snprintf(text, sizeof text, format, battery == 0 ? "A" : "B");
    m_log.WriteLine(text, mark);
}

void EventLogger::Latch(bool condition, bool& logged, const char* format, int battery, int mark) {
    if (!condition) {
        logged = false;
    } else if (!logged) {
        Write(format, battery, mark);
        logged = true;
    }
}

void EventLogger::LogStateChanges(int i, const BatterySnapshot& s) {
    if (s.dcInput) {
        if (!m_dcOnLogged) {
            m_log.WriteLine("DC Input On", CSysLog::kNotice);
            m_dcOnLogged = true;
            m_dcOffLogged = false;
        }
    } else {
        if (!m_dcOffLogged) {
            m_log.WriteLine("DC Input Off", CSysLog::kWarning);
            m_dcOffLogged = true;
        }
        m_dcOnLogged = false;
    }

    if (s.present[i]) {
        if (!m_onLogged[i]) {
            Write("Battery %s On", i, CSysLog::kNotice);
            m_onLogged[i] = true;
            m_offLogged[i] = false;
        }
    } else {
        if (!m_offLogged[i]) {
            Write("Battery %s Off", i, CSysLog::kWarning);
            m_offLogged[i] = true;
        }
        m_onLogged[i] = false;
    }

    Latch(s.full[i], m_fullLogged[i], "Battery %s is full", i, CSysLog::kNotice);
    // While the pack is away its low and hot memories keep their values.
    if (!s.present[i]) {
        return;
    }
    Latch(s.capacityLow[i], m_lowLogged[i], "Battery %s capacity low", i, CSysLog::kWarning);
    Latch(s.over60[i], m_over60Logged[i], "Battery %s temperature is over 60C", i,
          CSysLog::kWarning);
}

}  // namespace korvel
