/*
 * Maps a log event to a journal entry. Send passes the event's text on with a priority and a list
 * of NAME=value fields, both worked out from the event alone, so no state is held between entries.
 */
#include "monitor/event_journal.h"

#include "monitor/sys_log.h"
#include "platform/journal.h"

namespace korvel {

int EventJournal::Priority(const LogEvent& event) {
    switch (event.kind) {
        case EventKind::kModuleRequest:
        case EventKind::kLowCapacity:
        case EventKind::kShutdown:
        case EventKind::kModuleLost:
            return Journal::kError;  // the host is about to go down, or is unprotected
        default:
            return event.mark == CSysLog::kWarning ? Journal::kWarning : Journal::kNotice;
    }
}

std::vector<std::string> EventJournal::Fields(const LogEvent& event) {
    std::vector<std::string> fields{"KORVEL_EVENT=" + std::string(EventNameOf(event.kind))};
    // Tests that a pack is set, not its index, so pack A, index 0, gets its field too.
    if (event.pack) {
        fields.push_back("KORVEL_PACK=" + event.PackName());
    }
    if (event.drill) {
        fields.emplace_back("KORVEL_DRILL=1");
    }
    return fields;
}

void EventJournal::Send(const LogEvent& event) {
    Journal::Send(event.text, Priority(event), Fields(event));
}

}  // namespace korvel
