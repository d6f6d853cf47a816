/*
 * Writes the module's status as one JSON object, appended field by field in a fixed order. Text
 * that may need escaping goes through HistoryExport::JsonString, while numbers, booleans and null
 * are written bare. Of takes `now` from its caller and uses it for the time, the age and Stale, so
 * the three agree within one answer.
 */
#include "web/status_json.h"

#include "history/history_export.h"
#include "history/time_spec.h"
#include "monitor/status_values.h"
#include "nut/ups_variables.h"

namespace korvel::web {

using history::HistoryExport;
using history::TimeSpec;

// Before the first cycle the status is stale whatever its time. An age of exactly kStaleAfter is
// not yet stale.
bool StatusJson::Stale(const ModuleStatus& status, std::time_t now) {
    return status.cycle == 0 || now - status.publishedAt > kStaleAfter;
}

std::string StatusJson::Of(const ModuleStatus& status, std::time_t now) {
    std::string json = "{\"ups\":" + HistoryExport::JsonString(nut::UpsVariables::kUpsName);
    json += ",\"time\":\"" + TimeSpec::Iso(now) + "\"";
    json += std::string(",\"answering\":") + (status.answering ? "true" : "false");
    json += ",\"unreachable\":" + HistoryExport::JsonString(status.unreachable);
    json += ",\"configuration\":" + HistoryExport::JsonString(status.configuration);
    json += std::string(",\"stale\":") + (Stale(status, now) ? "true" : "false");
    // Null goes with the cycle of 0 that Stale tests too, so no age is given before the first
    // cycle.
    json += ",\"age_seconds\":" +
            (status.cycle == 0 ? std::string("null") : std::to_string(now - status.publishedAt));
    json += ",\"cycle\":" + std::to_string(status.cycle);
    json += ",\"last_answered\":" + (status.lastAnswered == 0
                                         ? std::string("null")
                                         : "\"" + TimeSpec::Iso(status.lastAnswered) + "\"");
    json += ",\"variables\":{";
    bool first = true;
    // As text, numbers too: the page shows each as NUT writes it.
    for (const StatusValue& value : StatusValues::Of(status)) {
        // The comma precedes every value but the first, so an empty list still gives a valid "{}".
        json += first ? "" : ",";
        json +=
            HistoryExport::JsonString(value.name) + ":" + HistoryExport::JsonString(value.Text());
        first = false;
    }
    return json + "}}";
}

}  // namespace korvel::web
