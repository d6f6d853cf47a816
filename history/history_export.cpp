/*
 * Turns stored minutes, events and gauge points into a text table, CSV or JSON. Begin, Row and End
 * append to one string that Take empties, so a caller can drain it page by page; Write does so
 * through an ExportStream, which drives a formatter of its own. The field tables near the top set
 * the CSV header, the cells beneath it and the JSON keys together. WriteGauge stands apart: it
 * gathers its points, sorts them and writes a single string.
 */
#include "history/history_export.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "history/export_stream.h"
#include "history/time_spec.h"
#include "monitor/display_texts.h"
#include "platform/local_time.h"
#include "platform/utf8_text.h"

namespace korvel::history {
namespace {

// Units as printed: mV as V, mA as A, tenths of a degree as degrees. Appended in place with
// integer arithmetic: a year of rows is printed in one go.
void AppendInt(std::string& out, long value) {
    // The longest 64-bit value takes 20 characters with its sign, so the conversion cannot run out
    // of room.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

// The divisor must be a power of ten, as the fraction keeps as many digits as the divisor has
// zeros. For -45 and 1000 this appends "-", "0", "." and "045", giving -0.045.
void AppendFixed(std::string& out, int value, int divisor) {
    // The sign is written apart because -45 / 1000 is 0, which would lose it.
    if (value < 0) {
        out += '-';
    }
    // Widened before it is negated, so that where long is wider than int the lowest int has a
    // positive counterpart.
    const long magnitude = value < 0 ? -static_cast<long>(value) : value;
    AppendInt(out, magnitude / divisor);
    out += '.';
    // The fraction with its leading zeros: 1000 + 45 prints "1045", of which "045" is kept.
    char digits[24];
    const auto end =
        std::to_chars(digits, digits + sizeof digits, magnitude % divisor + divisor).ptr;
    out.append(digits + 1, end);
}

// One column of a present pack: its name and the function that appends its value. The lambdas in
// the table capture nothing, which is what lets them convert to a plain function pointer.
struct PackField {
    const char* name;
    void (*append)(std::string&, const PackMinute&);
};

// CsvHeader, CsvRow and JsonRow all walk this table, so its order is the column order. An entry
// added here shows up in all three and shifts the CSV columns that follow it.
const std::array<PackField, 9> kPackFields{{
    {"capacity", [](std::string& o, const PackMinute& p) { AppendInt(o, p.capacity); }},
    {"capacity_min", [](std::string& o, const PackMinute& p) { AppendInt(o, p.capacityMin); }},
    {"capacity_max", [](std::string& o, const PackMinute& p) { AppendInt(o, p.capacityMax); }},
    {"voltage", [](std::string& o, const PackMinute& p) { AppendFixed(o, p.voltage, 1000); }},
    {"voltage_min",
     [](std::string& o, const PackMinute& p) { AppendFixed(o, p.voltageMin, 1000); }},
    {"voltage_max",
     [](std::string& o, const PackMinute& p) { AppendFixed(o, p.voltageMax, 1000); }},
    {"current", [](std::string& o, const PackMinute& p) { AppendFixed(o, p.current, 1000); }},
    {"temperature", [](std::string& o, const PackMinute& p) { AppendFixed(o, p.temperature, 10); }},
    {"remaining", [](std::string& o, const PackMinute& p) { AppendInt(o, p.remaining); }},
}};

// The gauge's figures, unknown until the monitor has counted the pack: after the clock's
// era in CSV, so that the columns before keep their places.
struct GaugeField {
    const char* name;
    // A pointer to the member, so one loop can read whichever figure the entry names from either
    // pack.
    std::optional<int> PackMinute::*value;
    int divisor;  // the stored unit's: mAh as Ah, tenths of a percent, hundredths of a cycle
};

const std::array<GaugeField, 3> kGaugeFields{{
    {"full_charge", &PackMinute::fullCharge, 1000},
    {"health", &PackMinute::health, 10},
    {"cycles", &PackMinute::cycles, 100},
}};

// Gives an empty string for an unknown input, which CSV prints as a blank cell. JsonRow and
// TextRow test the value first and print null or "?" instead.
std::string Dc(const MinuteRow& row) {
    return row.dcInput ? (*row.dcInput ? "on" : "off") : "";
}

// RFC 4180: a field with a comma, a quote or a line break is quoted, its quotes doubled.
std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
        return text;
    }
    // The text a"b comes out as "a""b": the loop copies the quote, then adds a second one.
    std::string quoted = "\"";
    for (const char c : text) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    return quoted + "\"";
}

const char* Level(const StoredEvent& event) {
    return event.mark == 1 ? "warning" : "notice";
}

}  // namespace

// Sets no maxRows, so the request keeps the largest value as its limit and a long range is not
// refused here. Pieces go out as they are made, so on a failure halfway the rows before it are
// already in `out`.
Failure HistoryExport::Write(const std::filesystem::path& database, bool events, std::time_t since,
                             std::time_t until, Format format, std::FILE* out) {
    Expected<ExportStream> stream = ExportStream::Open(
        database, {.events = events, .since = since, .until = until, .format = format},
        HistoryStore::Mode::kRead);
    if (!stream) {
        return stream.Error();
    }
    for (;;) {
        Expected<std::string> piece = stream->Next();
        if (!piece) {
            return piece.Error();
        }
        // An empty piece without an error is the stream's end, so this is the successful way out
        // of the loop.
        if (piece->empty()) {
            return {};
        }
        std::fwrite(piece->data(), 1, piece->size(), out);
    }
}

// Nothing reaches `out` until both packs are read and the text is complete, so a failed read
// leaves it untouched.
Failure HistoryExport::WriteGauge(const std::filesystem::path& database, std::time_t since,
                                  std::time_t until, Format format, std::FILE* out) {
    StoreError error;
    const std::optional<HistoryStore> store =
        HistoryStore::Open(database, HistoryStore::Mode::kRead, &error);
    if (!store) {
        return Failure{.reason = error.text};
    }
    // A year is two points a day at most: read whole, then told in time order.
    std::vector<std::pair<char, GaugePoint>> points;
    for (int pack = 0; pack < 2; ++pack) {
        if (!store->GaugeTrend(
                pack, since, until,
                [&](const GaugePoint& p) { points.emplace_back(static_cast<char>('A' + pack), p); },
                &error)) {
            return Failure{.reason = error.text};
        }
    }
    // The sort has to be stable: pack A's points were gathered first, so where two points share a
    // time A stays before B.
    std::stable_sort(points.begin(), points.end(),
                     [](const auto& a, const auto& b) { return a.second.time < b.second.time; });
    std::string text = format == Format::kCsv    ? "time,pack,full_charge,health,cycles\n"
                       : format == Format::kJson ? "["
                                                 : "time                       pack  health   "
                                                   "full charge  cycles\n";
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (format == Format::kJson) {
            text += i == 0 ? "\n" : ",\n";
        }
        text += GaugeRow(format, points[i].first, points[i].second);
        if (format != Format::kJson) {
            text += '\n';
        }
    }
    if (format == Format::kJson) {
        // The opening bracket has no line break after it, so no points give "[]" on one line,
        // while a filled array closes on a line of its own.
        text += points.empty() ? "]\n" : "\n]\n";
    } else if (format == Format::kText && points.empty()) {
        text +=
            "(no pack counted in that time: a pack is counted across a charge or discharge "
            "of 20 points)\n";
    }
    std::fwrite(text.data(), 1, text.size(), out);
    return {};
}

// Gives one row without its line break or comma, which the caller adds. A full charge of 4850
// prints as 4.850, a health of 973 as 97.3 and 1234 cycles as 12.34.
std::string HistoryExport::GaugeRow(Format format, char pack, const GaugePoint& point) {
    std::string full;
    AppendFixed(full, point.fullCharge, 1000);
    std::string health;
    AppendFixed(health, point.health, 10);
    std::string cycles;
    AppendFixed(cycles, point.cycles, 100);
    const std::string time = TimeSpec::Iso(point.time);
    if (format == Format::kCsv) {
        return time + "," + pack + "," + full + "," + health + "," + cycles;
    }
    if (format == Format::kJson) {
        return "{\"time\":\"" + time + "\",\"pack\":\"" + pack + "\",\"full_charge\":" + full +
               ",\"health\":" + health + ",\"cycles\":" + cycles + "}";
    }
    char line[128];
    std::snprintf(line, sizeof line, "%s  %c     %5s %%  %6s Ah    %s", time.c_str(), pack,
                  health.c_str(), full.c_str(), cycles.c_str());
    return line;
}

std::string HistoryExport::JsonString(const std::string& text) {
    std::string json = "\"";
    // A history written before its lines were mended may hold any byte.
    for (const char c : Utf8Text::Mended(text)) {
        switch (c) {
            case '"':
                json += "\\\"";
                break;
            case '\\':
                json += "\\\\";
                break;
            case '\n':
                json += "\\n";
                break;
            case '\r':
                json += "\\r";
                break;
            case '\t':
                json += "\\t";
                break;
            default:
                // The cast matters where char is signed: bytes from 0x80 up, the parts of a UTF-8
                // character, would be negative there and be escaped as control characters.
                if (static_cast<unsigned char>(c) < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    json += escaped;
                } else {
                    json += c;
                }
        }
    }
    return json + "\"";
}

HistoryExport::HistoryExport(Format format) : m_format(format) {}

// Only the text is given up. m_first and m_previous stay as they are, so commas and the clock
// notes carry on correctly from one page to the next.
std::string HistoryExport::Take() {
    return std::exchange(m_text, {});
}

// Must list the columns in the order CsvRow fills them: 2 at the start, 10 for each pack, the era,
// then 3 gauge figures for each pack, 29 in all.
std::string HistoryExport::CsvHeader() {
    std::string header = "time,dc_input";
    for (const char* pack : {"a_", "b_"}) {
        header += std::string(",") + pack + "present";
        for (const PackField& field : kPackFields) {
            header += std::string(",") + pack + field.name;
        }
    }
    header += ",clock_era";
    for (const char* pack : {"a_", "b_"}) {
        for (const GaugeField& field : kGaugeFields) {
            header += std::string(",") + pack + field.name;
        }
    }
    return header;
}

std::string HistoryExport::CsvRow(const MinuteRow& row) {
    std::string line;
    line.reserve(192);
    line += TimeSpec::Iso(row.minute);
    line += ',';
    line += Dc(row);
    for (const PackMinute& p : row.packs) {
        line += p.present ? ",yes" : ",no";
        for (const PackField& field : kPackFields) {
            // The comma comes before the test, so an absent pack still leaves nine empty cells and
            // the later columns keep their places.
            line += ',';
            if (p.present) {
                field.append(line, p);
            }
        }
    }
    line += ',';
    AppendInt(line, row.era);
    for (const PackMinute& p : row.packs) {
        for (const GaugeField& field : kGaugeFields) {
            line += ',';
            // An unknown figure leaves its cell empty rather than printing a zero, which would
            // read as a measurement.
            if (const std::optional<int>& value = p.*field.value) {
                AppendFixed(line, *value, field.divisor);
            }
        }
    }
    return line;
}

// Keys stand in for positions here, so what is unknown can be left out: an absent pack is just
// {"present":false}, and a gauge figure without a value has no key. Only dc_input is kept as null.
std::string HistoryExport::JsonRow(const MinuteRow& row) {
    std::string json = "{\"time\":\"" + TimeSpec::Iso(row.minute) + "\",\"dc_input\":" +
                       (row.dcInput ? "\"" + Dc(row) + "\"" : std::string("null"));
    for (int i = 0; i < 2; ++i) {
        const PackMinute& p = row.packs[i];
        json += std::string(",\"") + (i == 0 ? "a" : "b") +
                "\":{\"present\":" + (p.present ? "true" : "false");
        if (p.present) {
            for (const PackField& field : kPackFields) {
                json += std::string(",\"") + field.name + "\":";
                field.append(json, p);
            }
            for (const GaugeField& field : kGaugeFields) {
                if (const std::optional<int>& value = p.*field.value) {
                    json += std::string(",\"") + field.name + "\":";
                    AppendFixed(json, *value, field.divisor);
                }
            }
        }
        json += "}";
    }
    json += ",\"clock_era\":";
    AppendInt(json, row.era);
    return json + "}";
}

std::string HistoryExport::TextRow(const MinuteRow& row) {
    char text[96];
    const auto pack = [](const PackMinute& p) {
        return p.present ? std::to_string(p.capacity) + " %" : std::string("-");
    };
    // The widths hold the longest usual values, "off" in three and "100 %" in five, so the columns
    // line up. The temporary strings behind the c_str() calls live until the call ends.
    std::snprintf(text, sizeof text, "%s  DC %-3s  A %5s  B %5s", TimeSpec::Iso(row.minute).c_str(),
                  row.dcInput ? Dc(row).c_str() : "?", pack(row.packs[0]).c_str(),
                  pack(row.packs[1]).c_str());
    return text;
}

std::string HistoryExport::EventLine(const StoredEvent& event) {
    std::tm local{};
    // The reentrant form fills `local`, so an export on another thread cannot overwrite the result
    // between here and its use.
    localtime_r(&event.time, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
    // In the hour the clocks go back the time alone names two moments.
    const std::string offset =
        LocalTime::Repeats(event.time) ? " " + LocalTime::OffsetText(local.tm_gmtoff) : "";
    return std::string(stamp) + offset + "  " + DisplayTexts::OneLine(event.text);
}

std::string HistoryExport::EventCsvRow(const StoredEvent& event) {
    return TimeSpec::Iso(event.time) + "," + event.kind + "," + event.pack + "," + Level(event) +
           "," + CsvField(event.text);
}

std::string HistoryExport::EventJsonRow(const StoredEvent& event) {
    return "{\"time\":\"" + TimeSpec::Iso(event.time) + "\",\"event\":" + JsonString(event.kind) +
           ",\"pack\":" + JsonString(event.pack) + ",\"level\":\"" + Level(event) +
           "\",\"text\":" + JsonString(event.text) + "}";
}

// The JSON separator goes before a row, not after it, so no row needs to know whether another
// follows and no comma is left hanging before the closing bracket.
void HistoryExport::Put(const std::string& line) {
    if (m_format == Format::kJson) {
        m_text += m_first ? "\n" : ",\n";
        m_text += line;
    } else {
        m_text += line;
        m_text += '\n';
    }
    m_first = false;
}

// The widths mirror TextRow: "DC " and three characters make 6, "A " and five make 7.
std::string HistoryExport::TextHeader() {
    char text[96];
    std::snprintf(text, sizeof text, "%-25s  %-6s  %-7s  %s", "time", "DC", "pack A", "pack B");
    return text;
}

// Called once, before any row. Events as text get no opening at all, so an export of none in that
// format is empty.
void HistoryExport::Begin(bool events) {
    if (m_format == Format::kCsv) {
        m_text += events ? "time,event,pack,level,text" : CsvHeader();
        m_text += '\n';
    } else if (m_format == Format::kText && !events) {
        // The minutes are a table; the events are the log's own lines.
        m_text += TextHeader();
        m_text += '\n';
    } else if (m_format == Format::kJson) {
        m_text += '[';
    }
}

void HistoryExport::Row(const MinuteRow& row) {
    // The first row has no predecessor and so gets no note. If 10:43 in era 0 is followed by 09:50
    // in era 1, the note says "back"; a later or equal minute says "forward".
    if (m_format == Format::kText && m_previous && m_previous->era != row.era) {
        Put(std::string("-- the system clock was set ") +
            (row.minute < m_previous->minute ? "back" : "forward") +
            " here: the rows below are on its new time --");
    }
    m_previous = Written{row.minute, row.era};
    Put(m_format == Format::kCsv    ? CsvRow(row)
        : m_format == Format::kJson ? JsonRow(row)
                                    : TextRow(row));
}

// Prints no note when the era changes, unlike the minutes.
void HistoryExport::Row(const StoredEvent& event) {
    Put(m_format == Format::kCsv    ? EventCsvRow(event)
        : m_format == Format::kJson ? EventJsonRow(event)
                                    : EventLine(event));
}

void HistoryExport::End() {
    // m_first still set means no row was put, and the array closes as "[]" on the line it opened.
    if (m_format == Format::kJson) {
        m_text += m_first ? "]\n" : "\n]\n";
    }
}

}  // namespace korvel::history
