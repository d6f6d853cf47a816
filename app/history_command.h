#pragma once

#include <cstdio>
#include <ctime>
#include <filesystem>

#include "app/front_options.h"

namespace korvel {

// korvel-status --history and --events: reads the monitor's history database, read-only,
// while the monitor writes it. Returns the exit status: 0, 1 when the database cannot be
// read, 2 for a time it cannot understand.
class HistoryCommand {
public:
    static int Run(const FrontOptions& options, const std::filesystem::path& database,
                   std::time_t now, std::FILE* out, std::FILE* err);
};

}  // namespace korvel
