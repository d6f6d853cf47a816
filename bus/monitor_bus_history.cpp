#include <sys/mman.h>

#include "bus/bus_names.h"
#include "bus/monitor_bus_service.h"
#include "history/history_export.h"
#include "platform/unique_fd.h"

namespace korvel::bus {

// The history as korvel-status prints it, in a memory file whose descriptor is the answer.
int MonitorBusService::History(sd_bus_message* call, void* self, sd_bus_error* error) {
    int events = 0;
    std::int64_t since = 0;
    std::int64_t until = 0;
    const char* format = nullptr;
    if (const int r = sd_bus_message_read(call, "bxxs", &events, &since, &until, &format); r < 0) {
        return r;
    }
    using Format = history::HistoryExport::Format;
    const std::string_view name(format);
    if (name != "text" && name != "csv" && name != "json") {
        return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS,
                                 "no format \"%.32s\": text, csv or json", format);
    }
    const std::filesystem::path& database = Self(self)->m_parts.history;
    if (database.empty()) {
        return sd_bus_error_set(error, kErrorFailed,
                                "this monitor keeps no history (--history-days 0)");
    }
    const Expected<UniqueFd> memory =
        history::HistoryExport::ToMemoryFile(database, events != 0, since, until,
                                             name == "csv"    ? Format::kCsv
                                             : name == "json" ? Format::kJson
                                                              : Format::kText);
    if (!memory) {
        return sd_bus_error_setf(error, kErrorFailed, "cannot read the history: %s",
                                 memory.Error().Describe().c_str());
    }
    return sd_bus_reply_method_return(call, "h", memory->Get());
}

}  // namespace korvel::bus
