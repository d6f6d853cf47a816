#include "app/history_command.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "history/history_export.h"
#include "history/history_store.h"
#include "history/time_spec.h"

namespace korvel {

namespace {

history::HistoryExport::Format FormatOf(const FrontOptions& options) {
    using Format = history::HistoryExport::Format;
    // Text is the fallback when neither is given; Parse has already refused both together.
    return options.csv ? Format::kCsv : options.json ? Format::kJson : Format::kText;
}

}  // namespace

int HistoryCommand::Run(const FrontOptions& options, const std::filesystem::path& database,
                        std::time_t now, std::FILE* out, std::FILE* err, const Remote& remote) {
    using namespace history;
    // Minutes: the last day unless asked; the gauge: the last year; events: all of them.
    std::time_t since = options.history ? now - 86400 : options.health ? now - 365 * 86400 : 0;
    std::time_t until = std::numeric_limits<std::time_t>::max();
    for (const auto& [name, text, value] : {std::tuple{"--since", options.since, &since},
                                            std::tuple{"--until", options.until, &until}}) {
        if (!text) {
            continue;
        }
        std::string note;
        const auto parsed = TimeSpec::Parse(*text, now, &note);
        if (!parsed) {
            std::fprintf(err,
                         "korvel-status: %s takes a time back from now (30m, 12h, 7d, 2w) or a "
                         "date (2026-12-16, 2026-12-16T14:05, 2026-12-16T14:05+01:00), not "
                         "\"%s\"\n",
                         name, text->c_str());
            return 2;
        }
        if (!note.empty()) {
            std::fprintf(err, "korvel-status: %s: %s\n", name, note.c_str());
        }
        *value = *parsed;
    }
    if (since > until) {
        // Nothing lies between them: an empty answer would pass for an empty history.
        std::fprintf(err,
                     "korvel-status: --since (%s) is after --until (%s): nothing lies between\n",
                     options.since.value_or("a day ago").c_str(), options.until->c_str());
        return 2;
    }
    // The gauge's trend is read from the database alone, which every user may read.
    if (remote && !options.health) {
        const Expected<bool> served = remote(options.events, since, until, FormatOf(options), out);
        if (!served) {
            std::fprintf(err, "korvel-status: %s\n", served.Error().Describe().c_str());
            return 1;
        }
        if (*served) {
            return 0;
        }
    }
    // A folder it may not search, a link loop, a file it may not read: said as the system
    // says it (SQLite would say "unable to open database file" whatever the reason).
    if (::access(database.c_str(), R_OK) != 0) {
        if (errno == ENOENT) {
            std::fprintf(err, "korvel-status: no history at %s (has the monitor run here?)\n",
                         database.c_str());
        } else {
            std::fprintf(err, "korvel-status: cannot read the history at %s: %s\n",
                         database.c_str(), std::strerror(errno));
        }
        return 1;
    }
    if (const Failure failure =
            options.health
                ? HistoryExport::WriteGauge(database, since, until, FormatOf(options), out)
                : HistoryExport::Write(database, options.events, since, until, FormatOf(options),
                                       out)) {
        std::fprintf(err, "korvel-status: cannot read the history at %s: %s\n", database.c_str(),
                     failure.Describe().c_str());
        return 1;
    }
    return 0;
}

}  // namespace korvel
