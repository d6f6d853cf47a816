#include "history/history_store.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/temp_dir.h"

namespace korvel::history {
namespace {

constexpr std::time_t kStart = 1797429900;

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

std::vector<MinuteRow> ReadMinutes(const HistoryStore& store, std::time_t since,
                                   std::time_t until) {
    std::vector<MinuteRow> rows;
    StoreError error;
    EXPECT_TRUE(store.Minutes(
        since, until, [&](const MinuteRow& r) { rows.push_back(r); }, &error))
        << error.text;
    return rows;
}

class HistoryStoreTest : public testing::Test {
protected:
    test::TempDir m_dir;
    std::filesystem::path m_file = m_dir.Path() / "history.db";
};

TEST_F(HistoryStoreTest, RowsAndEventsReadBackAsWrittenWhileTheWriterHoldsTheFile) {
    StoreError error;
    auto writer = HistoryStore::Open(m_file, HistoryStore::Mode::kWrite, &error);
    ASSERT_TRUE(writer.has_value()) << error.text;
    const std::vector<MinuteRow> rows{Row(kStart, true, 80), Row(kStart + 60, false, 79),
                                      MinuteRow{.minute = kStart + 120}};
    const std::vector<StoredEvent> events{
        {.time = kStart + 61, .kind = "dc-off", .pack = "", .mark = 1, .text = "DC Input Off"},
        {.time = kStart + 61, .kind = "pack-off", .pack = "B", .mark = 1, .text = "Battery B Off"},
        {.time = kStart + 125,
         .kind = "alarm",
         .pack = "",
         .mark = 0,
         .text = "two\nlines with 'quotes' and \"more\"\n"}};
    ASSERT_TRUE(writer->Append(rows, events, &error)) << error.text;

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
    EXPECT_FALSE(reader->Append(rows, {}, &error)) << "a reader never writes";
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
    ASSERT_TRUE(store->Append(rows, events, &error));
    const std::time_t before = kStart + 60 * 70;
    std::vector<int> steps;
    for (std::optional<int> deleted;
         (deleted = store->PruneStep(before, 30, &error)) && *deleted > 0;) {
        steps.push_back(*deleted);
    }
    EXPECT_EQ(steps, (std::vector<int>{60, 60, 20}));
    const auto left = ReadMinutes(*store, 0, kStart + 100 * 60);
    ASSERT_EQ(left.size(), 30u);
    EXPECT_EQ(left.front().minute, before);
}

TEST_F(HistoryStoreTest, FileThatIsNoDatabaseIsRefusedWithSqlitesReason) {
    std::ofstream(m_file) << std::string(4096, 'x');
    StoreError error;
    EXPECT_FALSE(HistoryStore::Open(m_file, HistoryStore::Mode::kRead, &error).has_value());
    EXPECT_EQ(error.text, "file is not a database");
    EXPECT_FALSE(HistoryStore::Open(m_file, HistoryStore::Mode::kWrite, &error).has_value());
}

}  // namespace
}  // namespace korvel::history
