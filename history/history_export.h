#pragma once

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

#include "history/history_store.h"
#include "platform/expected.h"

namespace korvel::history {

// The history as korvel-status prints it: minutes as a short text table, as CSV with a
// header row (the time first, ISO 8601 local time with its offset) or as a JSON array of
// objects; events as the log shows them, or as CSV or JSON with the event's name. Rows come
// in the order written: where the clock was set the table says so, and CSV and JSON carry
// each row's clock era. Each prints one row at a time, so a year never sits in memory.
class HistoryExport {
public:
    enum class Format { kText, kCsv, kJson };

    explicit HistoryExport(Format format);
    // The minutes or the events between `since` and `until` of the database at `database`,
    // read-only, to `out`; why not, when it cannot be read.
    static Failure Write(const std::filesystem::path& database, bool events, std::time_t since,
                         std::time_t until, Format format, std::FILE* out);
    // Each pack's gauge between `since` and `until`, a point a day (GaugeTrend), oldest
    // first and A before B: a table, CSV with a header row or a JSON array.
    static Failure WriteGauge(const std::filesystem::path& database, std::time_t since,
                              std::time_t until, Format format, std::FILE* out);
    static std::string GaugeRow(Format format, char pack, const GaugePoint& point);
    // Either minutes or events, between one Begin and one End; the text so far is Take's.
    void Begin(bool events);
    void Row(const MinuteRow& row);
    void Row(const StoredEvent& event);
    void End();
    std::string Take();

    // A JSON string of `text`, quoted and escaped.
    static std::string JsonString(const std::string& text);
    static std::string EventCsvRow(const StoredEvent& event);
    static std::string EventJsonRow(const StoredEvent& event);

    // The minutes' table header, above TextRow's columns.
    static std::string TextHeader();
    static std::string CsvHeader();
    static std::string CsvRow(const MinuteRow& row);
    static std::string JsonRow(const MinuteRow& row);
    static std::string TextRow(const MinuteRow& row);
    // "2026/12/16 10:43:24  DC Input On"; lines of a several-line event joined by " / ".
    static std::string EventLine(const StoredEvent& event);

private:
    void Put(const std::string& line);

    struct Written {
        std::time_t minute;
        int era;
    };

    std::string m_text;
    Format m_format;
    bool m_first = true;
    std::optional<Written> m_previous;
};

}  // namespace korvel::history
