#pragma once

#include <cstdio>
#include <string>

#include "history/history_store.h"

namespace korvel::history {

// The history as korvel-status prints it: minutes as a short text table, as CSV with a
// header row (the time first, ISO 8601 local time) or as a JSON array of objects; events as
// the log shows them. Each prints one row at a time, so a year never sits in memory.
class HistoryExport {
public:
    enum class Format { kText, kCsv, kJson };

    HistoryExport(std::FILE* out, Format format);
    void Begin();
    void Row(const MinuteRow& row);
    void End();

    static std::string CsvHeader();
    static std::string CsvRow(const MinuteRow& row);
    static std::string JsonRow(const MinuteRow& row);
    static std::string TextRow(const MinuteRow& row);
    // "2026/12/16 10:43:24  DC Input On"; lines of a several-line event joined by " / ".
    static std::string EventLine(const StoredEvent& event);

private:
    std::FILE* m_out;
    Format m_format;
    bool m_first = true;
};

}  // namespace korvel::history
