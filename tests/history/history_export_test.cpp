/*
 * Checks how times are parsed and printed, and how minute rows and events come out as a text
 * table, CSV and JSON. The tests compare against literal strings and instants, so a moved column,
 * a changed unit or a different escape fails here. Results depend on the TZ of the process: the
 * shared fixture sets UTC before each test, and the tests about clock changes then set their own
 * zones. Single rows and lines come from static calls, while a whole table goes through an
 * exporter object, in the order Begin, rows, End, Take.
 */
#include "history/history_export.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "history/time_spec.h"

namespace korvel::history {
namespace {

// The environment outlives a test, so a zone set by one test would still hold in the next; SetUp
// puts UTC back each time. tzset has to follow setenv, because localtime_r need not look at TZ
// again by itself.
class LocalTimeUtc : public testing::Test {
protected:
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
};

// A whole minute, 50700 seconds past UTC midnight, which is why the date-only case below subtracts
// 14 * 3600 + 5 * 60.
constexpr std::time_t kNow = 1797429900;  // 2026-12-16T14:05:00 UTC

using TimeSpecTest = LocalTimeUtc;

TEST_F(TimeSpecTest, DurationsBackFromNowAndLocalDates) {
    // A bare date means its midnight, and a time may follow after a T or a space. A duration needs
    // a unit and no sign, so "5" and "-5m" are refused. Dates must exist: 29 February passes in
    // 2024 but not in 2026. The 99999999999d case comes to about 8.6e15 seconds, which still fits
    // 64 bits, so a check for integer overflow alone would not refuse it.
    const std::vector<std::pair<const char*, std::optional<std::time_t>>> cases{
        {"90s", kNow - 90},           {"30m", kNow - 1800},
        {"12h", kNow - 12 * 3600},    {"7d", kNow - 7 * 86400},
        {"2w", kNow - 14 * 86400},    {"2026-12-16", kNow - (14 * 3600 + 5 * 60)},
        {"2026-12-16T14:05", kNow},   {"2026-12-16 14:05:30", kNow + 30},
        {"2024-02-29", 1709164800},   {"2026-02-29", std::nullopt},
        {"2026-13-01", std::nullopt}, {"2026-12-16T24:00", std::nullopt},
        {"yesterday", std::nullopt},  {"-5m", std::nullopt},
        {"5", std::nullopt},          {"5y", std::nullopt},
        {"", std::nullopt},           {"99999999999d", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(TimeSpec::Parse(text, kNow), expected) << text;
    }
    // UTC is printed as +00:00, not as Z, though Parse takes both forms.
    EXPECT_EQ(TimeSpec::Iso(kNow), "2026-12-16T14:05:00+00:00");
}

TEST_F(TimeSpecTest, AnOffsetNamesTheInstantWhateverTheZone) {
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
    // With an offset, the local zone must not matter: 19:35 at +05:30 is 14:05 UTC even though TZ
    // is Berlin. The offset may be written +01:00, -0500 or +02, but it needs a time before it, no
    // space in between, two digits for the hour and nothing after it.
    const std::vector<std::pair<const char*, std::optional<std::time_t>>> cases{
        {"2026-12-16T14:05Z", kNow},
        {"2026-12-16T15:05+01:00", kNow},
        {"2026-12-16T09:05:00-0500", kNow},
        {"2026-12-16T19:35+05:30", kNow},
        {"2026-12-16T16:05+02", kNow},
        {"2026-12-16T15:05", kNow},  // local: winter, +01:00
        {"2026-12-16Z", std::nullopt},
        {"2026-12-16T15:05+24:00", std::nullopt},
        {"2026-12-16T15:05+1:00", std::nullopt},
        {"2026-12-16T15:05 +01:00", std::nullopt},
        {"2026-12-16T15:05+01:00x", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        // A new string for each case, so a note from one case cannot show up in the next. The note
        // stays empty for refused texts too.
        std::string note;
        EXPECT_EQ(TimeSpec::Parse(text, kNow, &note), expected) << text;
        EXPECT_EQ(note, "") << text;
    }
}

// The hour the clocks go back is shown twice and the hour they skip never: in two zones,
// each time printed names its instant, and a local time asked for is the first of the two.
TEST_F(TimeSpecTest, ClockChangesInTwoZones) {
    struct Case {
        const char* zone;
        const char* local;
        std::time_t first;   // the instant a local time without an offset means
        std::time_t second;  // the repeated hour's other instant, or the same
        const char* firstIso;
        const char* secondIso;
    };
    // In the first two cases the instants lie 3600 seconds apart and print the same local time
    // with different offsets. The July case has one instant only, so both its fields are equal and
    // no note is expected.
    const Case cases[] = {
        {"Europe/Berlin", "2026-10-25T02:30", 1792888200, 1792891800, "2026-10-25T02:30:00+02:00",
         "2026-10-25T02:30:00+01:00"},
        {"America/New_York", "2026-11-01T01:30", 1793511000, 1793514600,
         "2026-11-01T01:30:00-04:00", "2026-11-01T01:30:00-05:00"},
        {"Europe/Berlin", "2026-07-01T12:00", 1782900000, 1782900000, "2026-07-01T12:00:00+02:00",
         "2026-07-01T12:00:00+02:00"},
    };
    for (const Case& c : cases) {
        ::setenv("TZ", c.zone, 1);
        ::tzset();
        std::string note;
        EXPECT_EQ(TimeSpec::Parse(c.local, kNow, &note), c.first) << c.zone << " " << c.local;
        EXPECT_EQ(TimeSpec::Iso(c.first), c.firstIso);
        EXPECT_EQ(TimeSpec::Iso(c.second), c.secondIso);
        // For a repeated hour the note must also print the instant that was not chosen, with its
        // offset. Parsing that text gives the second instant, so a user can copy it from the note
        // to reach the other hour.
        if (c.first != c.second) {
            EXPECT_NE(note.find("happens twice"), std::string::npos) << note;
            EXPECT_NE(note.find(c.secondIso), std::string::npos) << note;
            EXPECT_EQ(TimeSpec::Parse(c.secondIso, kNow), c.second);
        } else {
            EXPECT_EQ(note, "");
        }
    }
    // Berlin skips 02:00-03:00 on 29 March: 02:30 is read as winter time, 03:30 summer time.
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
    std::string note;
    // 02:30 at the winter offset +01:00 is 01:30 UTC. The clocks changed at 01:00 UTC, so that
    // instant is shown as 03:30+02:00, the time the note names.
    EXPECT_EQ(TimeSpec::Parse("2026-03-29T02:30", kNow, &note), 1774747800);
    EXPECT_EQ(note,
              "2026-03-29T02:30:00 never happens here (the clocks skip it); "
              "2026-03-29T03:30:00+02:00 is used");
}

using HistoryExportTest = LocalTimeUtc;

TEST_F(HistoryExportTest, CsvHasAHeaderAndTheTimeFirstWithUnitsAsNamed) {
    MinuteRow row{.minute = kNow, .dcInput = false};
    // Raw figures are scaled integers: voltage, current and full charge in thousandths,
    // temperature and health in tenths, cycles in hundredths. So 12345 prints as 12.345, 315 as
    // 31.5 and 1207 as 12.07.
    row.packs[0] = {.present = true,
                    .capacity = 71,
                    .capacityMin = 70,
                    .capacityMax = 73,
                    .voltage = 12345,
                    .voltageMin = 12001,
                    .voltageMax = 12600,
                    .current = -1500,
                    .temperature = 315,
                    .remaining = 77,
                    .fullCharge = 4620,
                    .health = 961,
                    .cycles = 1207};
    const std::string header = HistoryExport::CsvHeader();
    EXPECT_EQ(header.substr(0, header.find(",b_present")),
              "time,dc_input,a_present,a_capacity,a_capacity_min,a_capacity_max,a_voltage,"
              "a_voltage_min,a_voltage_max,a_current,a_temperature,a_remaining");
    // The gauge after the clock's era: the columns before keep their places.
    EXPECT_EQ(header.substr(header.find(",clock_era")),
              ",clock_era,a_full_charge,a_health,a_cycles,b_full_charge,b_health,b_cycles");
    // An absent pack keeps its columns: "no" is followed by nine empty fields, then the era 0,
    // pack A's three gauge figures and three empty ones for pack B. Without them the later values
    // would slide under the wrong headers.
    EXPECT_EQ(HistoryExport::CsvRow(row),
              "2026-12-16T14:05:00+00:00,off,yes,71,70,73,12.345,12.001,12.600,-1.500,31.5,77,no,,,"
              ",,,,,,,0,4.620,96.1,12.07,,,");
    // JSON finds values by name, so here the gauge figures sit inside their pack's object, and an
    // absent pack shrinks to its present flag.
    EXPECT_EQ(HistoryExport::JsonRow(row),
              "{\"time\":\"2026-12-16T14:05:00+00:00\",\"dc_input\":\"off\",\"a\":{\"present\":true,"
              "\"capacity\":71,\"capacity_min\":70,\"capacity_max\":73,\"voltage\":12.345,"
              "\"voltage_min\":12.001,\"voltage_max\":12.600,\"current\":-1.500,"
              "\"temperature\":31.5,\"remaining\":77,\"full_charge\":4.620,\"health\":96.1,"
              "\"cycles\":12.07},\"b\":{\"present\":false},\"clock_era\":0}")
        << "a figure the gauge has not counted is left out";
    // An unset dcInput must stay distinct from false: empty here and null in JSON, where false
    // gives "off". The 30 characters reach just past pack B's neighbour, pack A's "no,".
    EXPECT_EQ(HistoryExport::CsvRow(MinuteRow{.minute = kNow}).substr(0, 30),
              "2026-12-16T14:05:00+00:00,,no,")
        << "DC input unknown while the module was silent";
    EXPECT_EQ(HistoryExport::JsonRow(MinuteRow{.minute = kNow}),
              "{\"time\":\"2026-12-16T14:05:00+00:00\",\"dc_input\":null,\"a\":{\"present\":false},"
              "\"b\":{\"present\":false},\"clock_era\":0}");
    // An event has to stay on one line: a newline inside the text becomes " / " and the one at its
    // end is dropped.
    EXPECT_EQ(HistoryExport::EventLine({.time = kNow,
                                        .text = "Battery A Temperature is over "
                                                "60C\nBattery B Temperature is "
                                                "over 45C\n"}),
              "2026/12/16 14:05:00  Battery A Temperature is over 60C / Battery B Temperature "
              "is over 45C");
}

TEST_F(HistoryExportTest, EventLinesNameTheirOffsetOnlyInTheRepeatedHour) {
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
    // The first two instants are an hour apart and would print alike, so the offset tells them
    // apart. An hour later, at 03:30, the local time is unique again and the offset goes.
    const std::vector<std::pair<std::time_t, std::string>> cases{
        {1792888200, "2026/10/25 02:30:00 +02:00  DC Input Off"},
        {1792891800, "2026/10/25 02:30:00 +01:00  DC Input Off"},
        {1792895400, "2026/10/25 03:30:00  DC Input Off"},
        {kNow, "2026/12/16 15:05:00  DC Input Off"},
    };
    for (const auto& [time, line] : cases) {
        EXPECT_EQ(HistoryExport::EventLine({.time = time, .text = "DC Input Off"}), line);
    }
}

// Rows in the order written under their header, across a step of the clock back: the table
// says where, CSV and JSON give each row's era.
TEST_F(HistoryExportTest, AStepOfTheClockIsShownWhereItCameInTheRows) {
    // The second row is two minutes earlier than the first but belongs to era 1. The table expects
    // one notice, where the era changes, and none between the two rows of era 1.
    const std::vector<MinuteRow> rows{MinuteRow{.minute = kNow + 120, .dcInput = true},
                                      MinuteRow{.minute = kNow, .dcInput = true, .era = 1},
                                      MinuteRow{.minute = kNow + 60, .dcInput = true, .era = 1}};
    const std::vector<std::pair<HistoryExport::Format, std::string>> cases{
        {HistoryExport::Format::kText,
         "time                       DC      pack A   pack B\n"
         "2026-12-16T14:07:00+00:00  DC on   A     -  B     -\n"
         "-- the system clock was set back here: the rows below are on its new time --\n"
         "2026-12-16T14:05:00+00:00  DC on   A     -  B     -\n"
         "2026-12-16T14:06:00+00:00  DC on   A     -  B     -\n"},
        {HistoryExport::Format::kCsv,
         HistoryExport::CsvHeader() + "\n" + HistoryExport::CsvRow(rows[0]) + "\n" +
             HistoryExport::CsvRow(rows[1]) + "\n" + HistoryExport::CsvRow(rows[2]) + "\n"},
    };
    for (const auto& [format, expected] : cases) {
        HistoryExport exporter(format);
        exporter.Begin(false);
        for (const MinuteRow& row : rows) {
            exporter.Row(row);
        }
        exporter.End();
        EXPECT_EQ(exporter.Take(), expected);
    }
    // The last eight characters are the era 1 and six empty gauge fields, three for each pack.
    EXPECT_EQ(HistoryExport::CsvRow(rows[1]).substr(HistoryExport::CsvRow(rows[1]).size() - 8),
              ",1,,,,,,");
}

TEST_F(HistoryExportTest, EventsAsCsvAndJsonKeepTheirTextWhateverItHolds) {
    // The text holds a comma, quotes, a newline, a backslash and a tab. CSV wraps it in quotes and
    // doubles the inner ones, leaving the rest raw; JSON escapes each with a backslash, apart from
    // the comma.
    const StoredEvent event{.time = kNow,
                            .kind = "alarm",
                            .pack = "A",
                            .mark = 1,
                            .text = "over 60C, \"hot\"\nsecond line\\\t"};
    EXPECT_EQ(
        HistoryExport::EventCsvRow(event),
        "2026-12-16T14:05:00+00:00,alarm,A,warning,\"over 60C, \"\"hot\"\"\nsecond line\\\t\"");
    EXPECT_EQ(HistoryExport::EventJsonRow(event),
              "{\"time\":\"2026-12-16T14:05:00+00:00\",\"event\":\"alarm\",\"pack\":\"A\","
              "\"level\":\"warning\",\"text\":\"over 60C, \\\"hot\\\"\\nsecond line\\\\\\t\"}");
    // With pack and mark left unset, the pack field is empty and the level reads "notice". Text
    // without special characters is not quoted.
    EXPECT_EQ(HistoryExport::EventCsvRow({.time = kNow, .kind = "dc-on", .text = "DC Input On"}),
              "2026-12-16T14:05:00+00:00,dc-on,,notice,DC Input On");
}

}  // namespace
}  // namespace korvel::history
