#include "monitor/event_logger.h"

#include <cstdio>

namespace korvel {

EventLogger::EventLogger(CSysLog& log) : m_log(log) {}

void EventLogger::Write(const char* format, int battery, int mark) {
    char text[64];
    std::snprintf(text, sizeof text, format, battery == 0 ? "A" : "B");
    m_log.WriteLine(text, mark);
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

    if (s.full[i]) {
        if (!m_fullLogged[i]) {
            Write("Battery %s is full", i, CSysLog::kNotice);
            m_fullLogged[i] = true;
        }
    } else {
        m_fullLogged[i] = false;
    }

    // While the pack is away its low and hot memories keep their values.
    if (!s.present[i]) {
        return;
    }
    if (s.capacityLow[i]) {
        if (!m_lowLogged[i]) {
            Write("Battery %s capacity low", i, CSysLog::kWarning);
            m_lowLogged[i] = true;
        }
    } else {
        m_lowLogged[i] = false;
    }
    if (s.over60[i]) {
        if (!m_over60Logged[i]) {
            Write("Battery %s temperature is over 60C", i, CSysLog::kWarning);
            m_over60Logged[i] = true;
        }
    } else {
        m_over60Logged[i] = false;
    }
}

}  // namespace korvel
