/*
 * Exercises the SQLite history file through its whole life: writing, reading beside an open
 * writer, pruning by age, dropping by size, and opening files that are old, empty or no database.
 * The tests append rows, events and clock steps through a writer, then read them back through
 * callbacks and compare both content and order. Order matters because a clock set back repeats
 * minutes, and only the era number tells the two passes apart. Files of older layouts are built
 * with plain SQL, then opened by a reader first and a writer after, to show that both cope with
 * them.
 */
#include "history/history_store.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <fstream>
#include <limits>

#include "history/export_stream.h"
#include "tests/support/temp_dir.h"

namespace korvel::history {
namespace {

constexpr std::time_t kStart = 1797429900;

// Minimum and maximum differ from the capacity by one, and the voltages differ too, so columns
// swapped on the way to the file and back would show. Pack B and the era keep their defaults, and
// the gauge figures stay unset.
MinuteRow Row(std::time_t minute, std::optional<bool> dc, int capacityA) {
    MinuteRow row{.minute = minute, .dcInput = dc};
    row.packs[0] = {.present = true,
                    .capacity = capacityA,
                    .capacityMin = capacityA - 1,
                    .capacityMax = capacityA + 1,
                    .voltage = 12345,
                    .voltageMin = 12000,
                    .voltageMax = 12600,
                    .current = -1500,
                    .temperature = 315,
                    .remaining = 77};
    return row;
}

// Takes the row by value and returns the changed copy, so calls can be nested to give both packs
// figures in one row. It marks the pack present as well, which pack B needs because Row leaves it
// alone.
MinuteRow Counted(MinuteRow row, int pack, int fullCharge, int health, int cycles) {
    row.packs[pack].present = true;
    row.packs[pack].fullCharge = fullCharge;
    row.packs[pack].health = health;
    row.packs[pack].cycles = cycles;
    return row;
}

// Covers `since` up to but not including `until`. It returns a value, so it can only use EXPECT:
// gtest's ASSERT macros need a function returning void. After a failed read the rows gathered so
// far are still returned.
std::vector<MinuteRow> ReadMinutes(const HistoryStore& store, std::time_t since,
                                   std::time_t until) {
    std::vector<MinuteRow> rows;
    StoreError error;
    EXPECT_TRUE(store.Minutes(
        since, until, [&](const MinuteRow& r) { rows.push_back(r); }, &error))
        << error.text;
    return rows;
}

// Each pack's columns as files from before the gauge had them, for the CREATE TABLE of one.
std::string OlderPackColumns() {
    // Each column brings its own leading comma, so the result goes directly after the dc column in
    // a CREATE TABLE. It makes twenty columns, ten for each pack.
    std::string columns;
    for (const char* pack : {"a_", "b_"}) {
        for (const char* c :
             {"present", "capacity", "capacity_min", "capacity_max", "voltage", "voltage_min",
              "voltage_max", "current", "temperature", "remaining"}) {
            columns += std::string(", ") + pack + c + " INTEGER";
        }
    }
    return columns;
}

class HistoryStoreTest : public testing::Test {
protected:
    // Must be declared before m_file, whose initializer uses it: members are initialized in the
    // order of declaration. gtest builds a new fixture for each test, so no test sees another's
    // database.
    test::TempDir m_dir;
    std::filesystem::path m_file = m_dir.Path() / "history.db";
};

TEST_F(HistoryStoreTest, RowsAndEventsReadBackAsWrittenWhileTheWriterHoldsTheFile) {
    StoreError error;
    auto writer = HistoryStore::Open(m_file, HistoryStore::Mode::kWrite, &error);
    ASSERT_TRUE(writer.has_value()) << error.text;
    // The three rows cover the gauge unset, the gauge set, and nothing known at all. Comparing
    // whole rows later proves that an unset value comes back unset and not as zero.
    const std::vector<MinuteRow> rows{Row(kStart, true, 80),
                                      Counted(Row(kStart + 60, false, 79), 0, 4620, 961, 1207),
                                      MinuteRow{.minute = kStart + 120}};
    // Two events share a second, so time alone cannot order them; they must read back in the order
    // written. The third has newlines and both kinds of quotes, which must pass through the SQL
    // unchanged.
    const std::vector<StoredEvent> events{
        {.time = kStart + 61, .kind = "dc-off", .pack = "", .mark = 1, .text = "DC Input Off"},
        {.time = kStart + 61, .kind = "pack-off", .pack = "B", .mark = 1, .text = "Battery B Off"},
        {.time = kStart + 125,
         .kind = "alarm",
         .pack = "",
         .mark = 0,
         .text = "two\nlines with 'quotes' and \"more\"\n"}};
    ASSERT_TRUE(writer->Append(rows, events, {}, &error)) << error.text;

    // A reader beside the open writer, as korvel-status beside the monitor.
    auto reader = HistoryStore::Open(m_file, HistoryStore::Mode::kRead, &error);
    ASSERT_TRUE(reader.has_value()) << error.text;
    EXPECT_EQ(ReadMinutes(*reader, 0, kStart + 1000), rows);
    EXPECT_EQ(ReadMinutes(*reader, kStart + 60, kStart + 120), std::vector<MinuteRow>{rows[1]})
        << "from `since` up to, not including, `until`";
    std::vector<StoredEvent> read;
    ASSERT_TRUE(reader->Events(
        0, kStart + 1000, [&](const StoredEvent& e) { read.push_back(e); }, &error));
    EXPECT_EQ(read, events);
    EXPECT_FALSE(reader->Append(rows, {}, {}, &error)) << "a reader never writes";
}

TEST_F(HistoryStoreTest, PruningTakesSmallStepsAndOnlyWhatIsOld) {
    StoreError error;
    auto store = HistoryStore::Open(m_file, HistoryStore::Mode::kWrite, &error);
    ASSERT_TRUE(store.has_value());
    std::vector<MinuteRow> rows;
    std::vector<StoredEvent> events;
    for (int i = 0; i < 100; ++i) {
        rows.push_back(Row(kStart + 60 * i, true, 50));
        events.push_back({.time = kStart + 60 * i, .kind = "note", .text = std::to_string(i)});
    }
    ASSERT_TRUE(store->Append(rows, events, {}, &error));
    // With now an hour past `before` and an age limit of one hour, the cutoff is `before` itself,
    // the minute of row 70. Rows and events 0 to 69 are old, 140 records together.
    const std::time_t before = kStart + 60 * 70;
    std::vector<int> steps;
    // Runs until a step deletes nothing or fails, as a caller that prunes in small pieces would.
    for (std::optional<int> deleted;
         (deleted = store->PruneStep(before + 3600, 0, std::chrono::hours(1), 30, &error)) &&
         *deleted > 0;) {
        steps.push_back(*deleted);
    }
    // The limit of 30 counts for rows and events separately: 30 + 30, again 30 + 30, then the last
    // 10 + 10.
    EXPECT_EQ(steps, (std::vector<int>{60, 60, 20}));
    const auto left = ReadMinutes(*store, 0, kStart + 100 * 60);
    ASSERT_EQ(left.size(), 30u);
    // A row exactly at the cutoff is kept.
    EXPECT_EQ(left.front().minute, before);
}

// Gives each row's time with its era, in the order the store hands them over. Without the era, a
// minute written twice could not be told from its repeat.
std::vector<std::pair<std::time_t, int>> ReadTimes(const HistoryStore& store) {
    std::vector<std::pair<std::time_t, int>> times;
    StoreError error;
    EXPECT_TRUE(store.Minutes(
        0, std::numeric_limits<std::time_t>::max(),
        [&](const MinuteRow& r) { times.emplace_back(r.minute, r.era); }, &error));
    return times;
}

// The clock set back three minutes: the minutes it repeats are new rows after the old ones,
// in a new era, and the events too read in the order written.
TEST_F(HistoryStoreTest, RowsOfARepeatedStretchNeverReplaceTheFirstAndReadInTheOrderWritten) {
    StoreError error;
    auto store = HistoryStore::Open(m_file, HistoryStore::Mode::kWrite, &error);
    ASSERT_TRUE(store.has_value()) << error.text;
    ASSERT_TRUE(store->Append({Row(kStart, true, 91), Row(kStart + 60, true, 92),
                               Row(kStart + 120, true, 93), Row(kStart + 180, true, 94)},
                              {{.time = kStart + 100, .kind = "note", .text = "first pass"}}, {},
                              &error));
    MinuteRow again = Row(kStart + 60, true, 51);
    again.era = 1;
    // The clock stood at kStart + 240 and went to kStart + 60, hence the shift of -180. The step
    // is stored in the same call as the first row and event of its era.
    ASSERT_TRUE(store->Append({again},
                              {{.time = kStart + 70, .kind = "note", .text = "second", .era = 1}},
                              {{.era = 1, .time = kStart + 60, .shift = -180}}, &error));
    // The repeated minute kStart + 60 comes last, after kStart + 180: sorting by time would put it
    // next to its first pass, and a key on time alone could not hold both.
    EXPECT_EQ(ReadTimes(*store), (std::vector<std::pair<std::time_t, int>>{{kStart, 0},
                                                                           {kStart + 60, 0},
                                                                           {kStart + 120, 0},
                                                                           {kStart + 180, 0},
                                                                           {kStart + 60, 1}}));
    std::vector<std::string> texts;
    store->Events(
        0, kStart * 2, [&](const StoredEvent& e) { texts.push_back(e.text); }, &error);
    EXPECT_EQ(texts, (std::vector<std::string>{"first pass", "second"}));
    EXPECT_EQ(store->LastEra(&error), 1);
    // The newest time is that of the last era, not the largest in the file: kStart + 180 from era
    // 0 is larger. Events count as well, so the event at kStart + 70 wins over the row at kStart +
    // 60.
    EXPECT_EQ(store->NewestTime(&error), kStart + 70);
}

// Each era is aged by the clock it was written on: the steps since put it on today's clock.
TEST_F(HistoryStoreTest, PruningAgesEachEraByTheStepsOfTheClockSinceIt) {
    constexpr std::time_t kDay = 86400;
    constexpr std::time_t k1970 = 600;    // a board without a clock, before NTP
    constexpr std::time_t kSet = kStart;  // NTP's time, a year of uptime later
    const std::chrono::seconds year(365 * kDay);
    // One file's content and the moment of pruning: `now` and `era` are the current clock and its
    // era, `left` the rows that must survive.
    struct Case {
        const char* what;
        std::vector<ClockStep> steps;
        std::vector<MinuteRow> rows;
        std::time_t now;
        int era;
        std::vector<std::pair<std::time_t, int>> left;
    };
    auto row = [](std::time_t t, int era) {
        MinuteRow r = Row(t, true, 50);
        r.era = era;
        return r;
    };
    // A row's time is moved by the shifts of all eras after its own, then compared with now less a
    // year. In the first case the row at 600 moves to kSet - 60, two minutes before now. In the
    // second the cutoff is kSet: that row is a minute too old, while the row at kSet lies on the
    // cutoff and stays. In the third, the row of kStart - 10 days moves on by 400 days and is ten
    // days old, not 410.
    const std::vector<Case> cases{
        {"booted at 1970, set by NTP: the rows before the setting are recent",
         {{.era = 1, .time = kSet, .shift = kSet - k1970 - 60}},
         {row(k1970, 0), row(kSet, 1)},
         kSet + 60,
         1,
         {{k1970, 0}, {kSet, 1}}},
        {"... and go a year after they were written",
         {{.era = 1, .time = kSet, .shift = kSet - k1970 - 60}},
         {row(k1970, 0), row(kSet, 1)},
         kSet + year.count(),
         1,
         {{kSet, 1}}},
        {"set 400 days forward by mistake: what came before is not a year old",
         {{.era = 1, .time = kStart + 400 * kDay, .shift = 400 * kDay}},
         {row(kStart - 10 * kDay, 0), row(kStart, 0), row(kStart + 400 * kDay, 1)},
         kStart + 400 * kDay + 60,
         1,
         {{kStart - 10 * kDay, 0}, {kStart, 0}, {kStart + 400 * kDay, 1}}},
        {"... and set right again: each era on today's clock",
         {{.era = 1, .time = kStart + 400 * kDay, .shift = 400 * kDay},
          {.era = 2, .time = kStart + 2 * kDay, .shift = -400 * kDay + kDay}},
         {row(kStart - 400 * kDay, 0), row(kStart, 0), row(kStart + 400 * kDay, 1),
          row(kStart + 2 * kDay, 2)},
         kStart + 2 * kDay,
         2,
         {{kStart, 0}, {kStart + 400 * kDay, 1}, {kStart + 2 * kDay, 2}}},
    };
    for (const Case& c : cases) {
        // The cases all number their eras from 1, so each needs a new file; steps left from the
        // case before would shift its rows as well.
        std::filesystem::remove(m_file);
        StoreError error;
        auto store = HistoryStore::Open(m_file, HistoryStore::Mode::kWrite, &error);
        ASSERT_TRUE(store.has_value()) << error.text;
        ASSERT_TRUE(store->Append(c.rows, {}, c.steps, &error)) << error.text;
        // One step is enough, since no case has more than four rows against the limit of 100. The
        // assertion only asks that the step ran: deleting 0 rows is a success too.
        ASSERT_TRUE(store->PruneStep(c.now, c.era, year, 100, &error)) << error.text;
        // In the last case the shifts for era 0 add up to +1 day. The row at kStart - 400 days is
        // then 401 days old and goes, while kStart is one day old. Era 1 moves back 399 days, so
        // its row, seemingly 398 days ahead of now, is one day old too.
        EXPECT_EQ(ReadTimes(*store), c.left) << c.what;
    }
}

// A file from before eras: readers read it as it is, and the writer brings it over whole.
TEST_F(HistoryStoreTest, AFileFromBeforeErasIsReadAndBroughtOverWhole) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(m_file.c_str(), &db), SQLITE_OK);
    const std::string columns = OlderPackColumns();
    // Here the time is itself the primary key, so there is no era and a minute can exist once
    // only. The later minute is inserted first, which makes the reads below show time order and
    // not the order of the INSERT.
    const std::string v1 =
        "PRAGMA journal_mode=WAL; CREATE TABLE minutes (t INTEGER PRIMARY KEY, dc INTEGER" +
        columns +
        "); CREATE TABLE events (id INTEGER PRIMARY KEY, t INTEGER NOT NULL, kind TEXT NOT "
        "NULL, pack TEXT NOT NULL, mark INTEGER NOT NULL, text TEXT NOT NULL);"
        "CREATE INDEX events_t ON events(t);"
        "INSERT INTO minutes (t, dc, a_present, a_capacity) VALUES (1797430020, 1, 1, 80),"
        " (1797429960, 0, 1, 79);"
        "INSERT INTO events (t, kind, pack, mark, text) VALUES (1797429961, 'dc-off', '', 1,"
        " 'DC Input Off');";
    ASSERT_EQ(sqlite3_exec(db, v1.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    // Closed before the store opens the file, so that this connection holds nothing the writer
    // needs when it changes the tables.
    sqlite3_close(db);

    const std::vector<std::pair<std::time_t, int>> inTimeOrder{{1797429960, 0}, {1797430020, 0}};
    StoreError error;
    {
        // This reader and the paged stream live in their own block and are gone before the writer
        // opens and converts the file.
        auto reader = HistoryStore::Open(m_file, HistoryStore::Mode::kRead, &error);
        ASSERT_TRUE(reader.has_value()) << error.text;
        EXPECT_EQ(ReadTimes(*reader), inTimeOrder);
        // A page at a time, as the servers read: keyed by the time, in time order.
        auto paged = ExportStream::Open(m_file, {.format = HistoryExport::Format::kJson},
                                        HistoryStore::Mode::kServe);
        ASSERT_TRUE(paged) << paged.Error().reason;
        const auto text = paged->Next();
        ASSERT_TRUE(text);
        // find returns npos, the largest value, when the text is missing, so this comparison would
        // also pass without the 80. The next line rules that out.
        EXPECT_LT(text->find("\"capacity\":79"), text->find("\"capacity\":80")) << *text;
        EXPECT_NE(text->find("\"capacity\":80"), std::string::npos) << *text;
    }
    auto writer = HistoryStore::Open(m_file, HistoryStore::Mode::kWrite, &error);
    ASSERT_TRUE(writer.has_value()) << error.text;
    // The converted file must take new rows as well: this one lands after the two old ones, which
    // are now rows of era 0.
    ASSERT_TRUE(writer->Append({Row(1797430080, true, 81)}, {}, {}, &error)) << error.text;
    auto reader = HistoryStore::Open(m_file, HistoryStore::Mode::kRead, &error);
    ASSERT_TRUE(reader.has_value()) << error.text;
    EXPECT_EQ(ReadTimes(*reader), (std::vector<std::pair<std::time_t, int>>{
                                      {1797429960, 0}, {1797430020, 0}, {1797430080, 0}}));
    // The old event must come through the conversion once, neither lost nor doubled.
    std::vector<StoredEvent> events;
    reader->Events(
        0, kStart * 2, [&](const StoredEvent& e) { events.push_back(e); }, &error);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].text, "DC Input Off");
}

// The size bound: events go first, the oldest of them, and the minutes only when none are
// left.
TEST_F(HistoryStoreTest, OverItsSizeTheOldestEventsGoFirst) {
    StoreError error;
    auto store = HistoryStore::Open(m_file, HistoryStore::Mode::kWrite, &error);
    ASSERT_TRUE(store.has_value());
    std::vector<StoredEvent> events;
    for (int i = 0; i < 3; ++i) {
        events.push_back({.time = kStart + i, .kind = "dc-off", .text = std::to_string(i)});
    }
    ASSERT_TRUE(
        store->Append({Row(kStart, true, 1), Row(kStart + 60, true, 2)}, events, {}, &error));
    const auto before = store->UsedBytes(&error);
    ASSERT_TRUE(before.has_value());
    EXPECT_GT(*before, 0u);
    // Takes the events "0" and "1", the two oldest, and leaves both minutes.
    EXPECT_EQ(store->DropOldest(2, &error), 2);
    std::vector<std::string> left;
    store->Events(
        0, kStart * 2, [&](const StoredEvent& e) { left.push_back(e.text); }, &error);
    EXPECT_EQ(left, std::vector<std::string>{"2"});
    // Asked for two but returns 1: only one event is left, and a call does not go on to the
    // minutes to fill its count. A caller therefore has to call again rather than take a short
    // count for the end.
    EXPECT_EQ(store->DropOldest(2, &error), 1);
    EXPECT_EQ(ReadTimes(*store).size(), 2u) << "minutes stay while there are events";
    // With no events left, the oldest minute goes, so only kStart + 60 remains.
    EXPECT_EQ(store->DropOldest(1, &error), 1);
    EXPECT_EQ(ReadTimes(*store), (std::vector<std::pair<std::time_t, int>>{{kStart + 60, 0}}));
}

// Notes are the first to go, however old the power events are.
TEST_F(HistoryStoreTest, OverItsSizeNotesGoBeforeAnyPowerEvent) {
    StoreError error;
    auto store = HistoryStore::Open(m_file, HistoryStore::Mode::kWrite, &error);
    ASSERT_TRUE(store.has_value());
    const std::vector<StoredEvent> events{
        {.time = kStart, .kind = "dc-off", .text = "cut"},
        {.time = kStart + 1, .kind = "note", .text = "login 1"},
        {.time = kStart + 2, .kind = "note", .text = "login 2"},
        {.time = kStart + 3, .kind = "low-capacity", .text = "low"},
    };
    ASSERT_TRUE(store->Append({}, events, {}, &error));
    // Five are allowed, yet only the two notes go: one call stays with one kind of record, as it
    // does between events and minutes. The "cut" event is older than both notes and still stays.
    EXPECT_EQ(store->DropOldest(5, &error), 2);
    std::vector<std::string> left;
    store->Events(
        0, kStart * 2, [&](const StoredEvent& e) { left.push_back(e.text); }, &error);
    EXPECT_EQ(left, (std::vector<std::string>{"cut", "low"}));
}

TEST_F(HistoryStoreTest, FileThatIsNoDatabaseIsRefusedWithSqlitesReason) {
    // The temporary stream closes at the end of the statement, so all 4096 bytes are in the file
    // before it is opened.
    std::ofstream(m_file) << std::string(4096, 'x');
    StoreError error;
    EXPECT_FALSE(HistoryStore::Open(m_file, HistoryStore::Mode::kRead, &error).has_value());
    EXPECT_EQ(error.text, "file is not a database");
    // The writer must refuse too, rather than start a new database over a file that is something
    // else.
    EXPECT_FALSE(HistoryStore::Open(m_file, HistoryStore::Mode::kWrite, &error).has_value());
}

// A disk that filled as the monitor made its database leaves a file without tables: a
// reader says there is no history yet, not that a table is missing.
TEST_F(HistoryStoreTest, AFileWithoutTablesIsSaidToHoldNoHistoryYet) {
    // SQLite takes a file of zero bytes for a valid, empty database. Opening it does not fail by
    // itself as in the test above, so the store has to notice the lack of tables.
    std::ofstream(m_file) << "";
    StoreError error;
    for (const HistoryStore::Mode mode : {HistoryStore::Mode::kRead, HistoryStore::Mode::kServe}) {
        EXPECT_FALSE(HistoryStore::Open(m_file, mode, &error).has_value());
        EXPECT_EQ(error.text,
                  "it holds no history yet: the monitor could not make its tables there (is "
                  "the disk full, or the folder read-only?)");
    }
    // The writer makes them, and then it reads.
    ASSERT_TRUE(HistoryStore::Open(m_file, HistoryStore::Mode::kWrite, &error).has_value())
        << error.text;
    EXPECT_TRUE(HistoryStore::Open(m_file, HistoryStore::Mode::kRead, &error).has_value())
        << error.text;
}

// Each pack's ageing over a year at one read: the last figure of each day that has one.
TEST_F(HistoryStoreTest, AGaugeTrendIsEachDaysLastFigureOfThePack) {
    constexpr std::time_t kDay = 86400;
    // Midnight in UTC: kStart less its 50700 seconds into the day. The rows below are placed by
    // whole days from here.
    const std::time_t midnight = kStart - kStart % kDay;
    // On the first day pack A has two figures and the later one counts. The second day has a row
    // but no figure, and the third has no row, so neither gives a point. On the day at 3 * kDay
    // the last row has figures for pack B only, so pack A's point comes from the row before it.
    const std::vector<MinuteRow> rows{
        Counted(Row(midnight + 600, true, 80), 0, 4700, 1000, 10),
        Counted(Row(midnight + 660, true, 80), 0, 4690, 998, 12),
        Row(midnight + kDay + 60, true, 80),  // counted nothing that day
        Counted(Counted(Row(midnight + 3 * kDay, true, 80), 0, 4500, 957, 310), 1, 5000, 1000, 5),
        Counted(Row(midnight + 3 * kDay + 60, true, 80), 1, 4980, 996, 7),
        Counted(Row(midnight + 4 * kDay, true, 80), 0, 4400, 936, 400),
    };
    StoreError error;
    auto store = HistoryStore::Open(m_file, HistoryStore::Mode::kWrite, &error);
    ASSERT_TRUE(store) << error.text;
    ASSERT_TRUE(store->Append(rows, {}, {}, &error)) << error.text;
    // Pack 0 is A and pack 1 is B. The range ends at midnight + 4 * kDay, exactly the time of the
    // last row, so the figure 4400 must not appear.
    const auto trend = [&](int pack) {
        std::vector<GaugePoint> points;
        EXPECT_TRUE(store->GaugeTrend(
            pack, midnight, midnight + 4 * kDay, [&](const GaugePoint& p) { points.push_back(p); },
            &error))
            << error.text;
        return points;
    };
    EXPECT_EQ(trend(0), (std::vector<GaugePoint>{{midnight + 660, 4690, 998, 12},
                                                 {midnight + 3 * kDay, 4500, 957, 310}}))
        << "up to, not including, `until`";
    EXPECT_EQ(trend(1), (std::vector<GaugePoint>{{midnight + 3 * kDay + 60, 4980, 996, 7}}));
}

// A file from before the gauge: read as it is, its minutes' gauge unknown; the writer adds
// the columns and keeps every row.
TEST_F(HistoryStoreTest, AFileFromBeforeTheGaugeGetsItsColumnsAndKeepsItsRows) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(m_file.c_str(), &db), SQLITE_OK);
    const std::string columns = OlderPackColumns();
    // This layout already has eras and clock steps and lacks only the gauge columns. It sets
    // user_version to 2, where the older file above leaves it at SQLite's default of 0.
    const std::string v2 =
        "PRAGMA journal_mode=WAL; CREATE TABLE minutes (id INTEGER PRIMARY KEY, t INTEGER NOT "
        "NULL, era INTEGER NOT NULL DEFAULT 0, dc INTEGER" +
        columns +
        "); CREATE INDEX minutes_t ON minutes(t);"
        "CREATE TABLE events (id INTEGER PRIMARY KEY, t INTEGER NOT NULL, kind TEXT NOT NULL,"
        " pack TEXT NOT NULL, mark INTEGER NOT NULL, text TEXT NOT NULL, era INTEGER NOT NULL"
        " DEFAULT 0); CREATE INDEX events_t ON events(t);"
        "CREATE TABLE clock_steps (era INTEGER PRIMARY KEY, t INTEGER NOT NULL, shift INTEGER NOT"
        " NULL); INSERT INTO minutes (t, dc, a_present, a_capacity) VALUES (1797429960, 1, 1, 79);"
        "PRAGMA user_version=2;";
    ASSERT_EQ(sqlite3_exec(db, v2.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);

    StoreError error;
    // Opens a new reader for each call, so it sees the layout the file has at that moment, and
    // lets go of it on return, before the writer changes the tables.
    const auto gauges = [&] {
        auto reader = HistoryStore::Open(m_file, HistoryStore::Mode::kRead, &error);
        EXPECT_TRUE(reader) << error.text;
        std::vector<std::optional<int>> health;
        for (const MinuteRow& row : ReadMinutes(*reader, 0, kStart * 2)) {
            EXPECT_TRUE(row.packs[0].present);
            health.push_back(row.packs[0].health);
        }
        return health;
    };
    // The column does not exist yet, and the reader must give an unset value instead of failing on
    // it.
    EXPECT_EQ(gauges(), (std::vector<std::optional<int>>{std::nullopt}));
    {
        auto writer = HistoryStore::Open(m_file, HistoryStore::Mode::kWrite, &error);
        ASSERT_TRUE(writer) << error.text;
        ASSERT_TRUE(writer->Append({Counted(Row(1797430020, true, 80), 0, 4620, 961, 1207)}, {}, {},
                                   &error))
            << error.text;
    }
    // After the writer has added the columns, the old row still has no health figure, not 0, and
    // the new row has the 961 it was written with.
    EXPECT_EQ(gauges(), (std::vector<std::optional<int>>{std::nullopt, 961}));
}

}  // namespace
}  // namespace korvel::history
