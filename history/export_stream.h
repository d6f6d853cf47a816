#pragma once

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <limits>
#include <string>

#include "history/history_export.h"
#include "history/history_store.h"
#include "platform/expected.h"

namespace korvel::history {

// One export of the history, made a page of rows at a time, each page its own short read:
// however large the range and however slow its reader, the text waiting is a page's and no
// transaction stays open to hold the writer's log back. The rows are those the range held
// when it was opened; rows written since come in the next export.
class ExportStream {
public:
    struct Request {
        bool events = false;
        std::time_t since = 0;
        std::time_t until = std::numeric_limits<std::time_t>::max();
        HistoryExport::Format format = HistoryExport::Format::kText;
        // Past this many rows the export is refused before it starts.
        std::int64_t maxRows = std::numeric_limits<std::int64_t>::max();
    };
    // The most rows an export over the bus or HTTP gives: a little over a year of minutes,
    // so that no one reader holds one of the few places for days.
    static constexpr std::int64_t kServedRows = 600000;
    // The rows of a page: a few tens of kilobytes of text in any format.
    static constexpr int kPageRows = 128;

    // Opens the database and measures the range; why not, when the database cannot be read
    // or the range holds more than `request.maxRows` rows (TooLarge: the asker's to mend).
    static Expected<ExportStream> Open(const std::filesystem::path& database,
                                       const Request& request, HistoryStore::Mode mode);

    static bool TooLarge(const Failure& failure) { return failure.systemError == EFBIG; }

    // The next piece of the text, a page of rows; empty once all of it was given.
    Expected<std::string> Next();
    std::int64_t Rows() const { return m_span.rows; }

private:
    ExportStream(HistoryStore store, const Request& request, HistoryStore::Span span);

    HistoryStore m_store;
    bool m_events;
    HistoryStore::Span m_span;
    std::int64_t m_next;
    std::int64_t m_read = 0;  // rows given so far
    HistoryExport m_export;
    bool m_ended = false;
};

}  // namespace korvel::history
