#include "history/history_export.h"

#include <array>

#include "history/time_spec.h"

namespace korvel::history {
namespace {

// Units as printed: mV as V, mA as A, tenths of a degree as degrees.
std::string Fixed(int value, int divisor, int decimals) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, static_cast<double>(value) / divisor);
    return text;
}

struct PackField {
    const char* name;
    std::string (*value)(const PackMinute&);
};

const std::array<PackField, 9> kPackFields{{
    {"capacity", [](const PackMinute& p) { return std::to_string(p.capacity); }},
    {"capacity_min", [](const PackMinute& p) { return std::to_string(p.capacityMin); }},
    {"capacity_max", [](const PackMinute& p) { return std::to_string(p.capacityMax); }},
    {"voltage", [](const PackMinute& p) { return Fixed(p.voltage, 1000, 3); }},
    {"voltage_min", [](const PackMinute& p) { return Fixed(p.voltageMin, 1000, 3); }},
    {"voltage_max", [](const PackMinute& p) { return Fixed(p.voltageMax, 1000, 3); }},
    {"current", [](const PackMinute& p) { return Fixed(p.current, 1000, 3); }},
    {"temperature", [](const PackMinute& p) { return Fixed(p.temperature, 10, 1); }},
    {"remaining", [](const PackMinute& p) { return std::to_string(p.remaining); }},
}};

std::string Dc(const MinuteRow& row) {
    return row.dcInput ? (*row.dcInput ? "on" : "off") : "";
}

std::string OneLine(std::string text) {
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos;) {
        text.replace(at, 1, " / ");
    }
    return text;
}

}  // namespace

HistoryExport::HistoryExport(std::FILE* out, Format format) : m_out(out), m_format(format) {}

std::string HistoryExport::CsvHeader() {
    std::string header = "time,dc_input";
    for (const char* pack : {"a_", "b_"}) {
        header += std::string(",") + pack + "present";
        for (const PackField& field : kPackFields) {
            header += std::string(",") + pack + field.name;
        }
    }
    return header;
}

std::string HistoryExport::CsvRow(const MinuteRow& row) {
    std::string line = TimeSpec::Iso(row.minute) + "," + Dc(row);
    for (const PackMinute& p : row.packs) {
        line += p.present ? ",yes" : ",no";
        for (const PackField& field : kPackFields) {
            line += "," + (p.present ? field.value(p) : std::string());
        }
    }
    return line;
}

std::string HistoryExport::JsonRow(const MinuteRow& row) {
    std::string json = "{\"time\":\"" + TimeSpec::Iso(row.minute) + "\",\"dc_input\":" +
                       (row.dcInput ? "\"" + Dc(row) + "\"" : std::string("null"));
    for (int i = 0; i < 2; ++i) {
        const PackMinute& p = row.packs[i];
        json += std::string(",\"") + (i == 0 ? "a" : "b") +
                "\":{\"present\":" + (p.present ? "true" : "false");
        if (p.present) {
            for (const PackField& field : kPackFields) {
                json += std::string(",\"") + field.name + "\":" + field.value(p);
            }
        }
        json += "}";
    }
    return json + "}";
}

std::string HistoryExport::TextRow(const MinuteRow& row) {
    char text[96];
    const auto pack = [](const PackMinute& p) {
        return p.present ? std::to_string(p.capacity) + " %" : std::string("-");
    };
    std::snprintf(text, sizeof text, "%s  DC %-3s  A %5s  B %5s", TimeSpec::Iso(row.minute).c_str(),
                  row.dcInput ? Dc(row).c_str() : "?", pack(row.packs[0]).c_str(),
                  pack(row.packs[1]).c_str());
    return text;
}

std::string HistoryExport::EventLine(const StoredEvent& event) {
    std::tm local{};
    localtime_r(&event.time, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
    return std::string(stamp) + "  " + OneLine(event.text);
}

void HistoryExport::Begin() {
    if (m_format == Format::kCsv) {
        std::fprintf(m_out, "%s\n", CsvHeader().c_str());
    } else if (m_format == Format::kJson) {
        std::fputs("[", m_out);
    }
}

void HistoryExport::Row(const MinuteRow& row) {
    switch (m_format) {
        case Format::kCsv:
            std::fprintf(m_out, "%s\n", CsvRow(row).c_str());
            break;
        case Format::kJson:
            std::fprintf(m_out, "%s\n%s", m_first ? "" : ",", JsonRow(row).c_str());
            break;
        case Format::kText:
            std::fprintf(m_out, "%s\n", TextRow(row).c_str());
            break;
    }
    m_first = false;
}

void HistoryExport::End() {
    if (m_format == Format::kJson) {
        std::fputs("\n]\n", m_out);
    }
}

}  // namespace korvel::history
