#pragma once

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>

#include "app/front_options.h"
#include "history/history_export.h"

namespace korvel {

// korvel-status --history, --events and --health: asks the running monitor for its history,
// or reads the history database, read-only, while the monitor writes it (the gauge's trend
// always from the database). Returns the exit status: 0, 1 when
// the database cannot be read, 2 for a time it cannot understand.
class HistoryCommand {
public:
    // The running monitor's history, where one serves it: writes it to `out` and answers
    // true; false when none serves it, or why it could not.
    using Remote =
        std::function<Expected<bool>(bool events, std::time_t since, std::time_t until,
                                     history::HistoryExport::Format format, std::FILE* out)>;

    // Asks `remote` first, if given, then reads `database`.
    static int Run(const FrontOptions& options, const std::filesystem::path& database,
                   std::time_t now, std::FILE* out, std::FILE* err, const Remote& remote = {});
};

}  // namespace korvel
