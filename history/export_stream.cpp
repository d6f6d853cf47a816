/*
 * Opening an export measures the range once and keeps the result as a span. Each call of Next then
 * reads one page from a cursor, lets the formatter append the rows and hands over the text made so
 * far. Once the cursor is past the span's last key, the rows met are counted against the store
 * before the closing text is added.
 */
#include "history/export_stream.h"

#include <cerrno>
#include <utility>

namespace korvel::history {

Expected<ExportStream> ExportStream::Open(const std::filesystem::path& database,
                                          const Request& request, HistoryStore::Mode mode) {
    StoreError failure;
    std::optional<HistoryStore> store = HistoryStore::Open(database, mode, &failure);
    if (!store) {
        return Failure{.reason = failure.text};
    }
    const std::optional<HistoryStore::Span> span =
        store->Measure(request.events, request.since, request.until, &failure);
    if (!span) {
        return Failure{.reason = failure.text};
    }
    // A range of exactly maxRows rows still passes. EFBIG is the mark TooLarge looks for, so a
    // caller can tell this refusal from a store that could not be read.
    if (span->rows > request.maxRows) {
        return Failure{.reason = "the range holds " + std::to_string(span->rows) + " " +
                                 (request.events ? "events" : "minutes") +
                                 ", more than one export gives (" +
                                 std::to_string(request.maxRows) +
                                 "): ask for a shorter range with since and until",
                       .systemError = EFBIG};
    }
    return ExportStream(std::move(*store), request, *span);
}

ExportStream::ExportStream(HistoryStore store, const Request& request, HistoryStore::Span span)
    : m_store(std::move(store)),
      m_events(request.events),
      m_span(span),
      m_next(span.first),
      m_export(request.format) {
    // The header or opening bracket is laid down now, so it leaves ahead of the first rows.
    m_export.Begin(m_events);
}

Expected<std::string> ExportStream::Next() {
    if (m_ended) {
        return std::string();
    }
    if (m_next <= m_span.last) {
        StoreError failure;
        const std::optional<std::int64_t> next =
            m_store.Page(m_events, m_span, m_next, kPageRows,
                         {.minute =
                              [this](const MinuteRow& row) {
                                  m_export.Row(row);
                                  ++m_read;
                              },
                          .event =
                              [this](const StoredEvent& event) {
                                  m_export.Row(event);
                                  ++m_read;
                              }},
                         &failure);
        if (!next) {
            return Failure{.reason = failure.text};
        }
        m_next = *next;
    }
    // Tested afresh and not as an else, so the call that reads the last page also carries the
    // closing text.
    if (m_next > m_span.last) {
        // A damaged page can end a walk by the key early without an error: the index on
        // time, other pages, tells how many rows the walk should have met.
        StoreError failure;
        const std::optional<std::int64_t> held = m_store.Held(m_events, m_span, &failure);
        if (!held) {
            return Failure{.reason = failure.text};
        }
        // With 500 rows held and 480 read, the failure names 20. It comes before End, so a JSON
        // export that stopped short never gets its closing bracket.
        if (m_read < *held) {
            return Failure{
                .reason = "the history file is damaged: " + std::to_string(*held - m_read) +
                          " of its " + (m_events ? "events" : "minutes") + " could not be read"};
        }
        m_export.End();
        m_ended = true;
    }
    return m_export.Take();
}

}  // namespace korvel::history
