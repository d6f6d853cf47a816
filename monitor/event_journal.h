#pragma once

#include <string>
#include <vector>

#include "monitor/log_event.h"

namespace korvel {

// A log line as a journal entry: the line's text as the message, a priority by its kind,
// and fields naming the event and the pack (KORVEL_EVENT=dc-off, KORVEL_PACK=B).
class EventJournal {
public:
    static int Priority(const LogEvent& event);
    static std::vector<std::string> Fields(const LogEvent& event);
    // The log's listener.
    static void Send(const LogEvent& event);
};

}  // namespace korvel
