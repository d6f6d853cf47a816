#include "app/history_command.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "history/history_export.h"
#include "history/history_store.h"
#include "history/time_spec.h"

namespace korvel {

int HistoryCommand::Run(const FrontOptions& options, const std::filesystem::path& database,
                        std::time_t now, std::FILE* out, std::FILE* err) {
    using namespace history;
    // Minutes: the last day unless asked; events: all of them.
    std::time_t since = options.history ? now - 86400 : 0;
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
    StoreError error;
    const auto store = HistoryStore::Open(database, HistoryStore::Mode::kRead, &error);
    HistoryExport exporter(out, options.csv    ? HistoryExport::Format::kCsv
                                : options.json ? HistoryExport::Format::kJson
                                               : HistoryExport::Format::kText);
    bool read = false;
    if (store) {
        exporter.Begin(options.events);
        read = options.events
                   ? store->Events(
                         since, until, [&](const StoredEvent& e) { exporter.Row(e); }, &error)
                   : store->Minutes(
                         since, until, [&](const MinuteRow& row) { exporter.Row(row); }, &error);
        exporter.End();
    }
    if (!read) {
        std::fprintf(err, "korvel-status: cannot read the history at %s: %s\n", database.c_str(),
                     error.text.c_str());
        return 1;
    }
    return 0;
}

}  // namespace korvel
