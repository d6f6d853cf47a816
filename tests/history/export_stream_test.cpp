// The history exported a page at a time, as the servers send it: the same text as one whole
// read across pages, eras and ranges; a range larger than allowed refused before a byte; a
// range fixed at its opening; and the export's own thread, which writes into a pipe as fast
// as its reader takes it and gives up a reader that takes nothing.

#include "history/export_job.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "history/export_stream.h"
#include "history/history_store.h"
#include "tests/support/temp_dir.h"

namespace korvel::history {
namespace {

using namespace std::chrono_literals;
using Format = HistoryExport::Format;

constexpr std::time_t kFirstMinute = 1797429900;  // 2026-12-16T14:05:00 UTC
constexpr int kWritten = 300;                     // more than two pages

class ExportStreamTest : public testing::Test {
protected:
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        StoreError error;
        auto store = HistoryStore::Open(m_file, HistoryStore::Mode::kWrite, &error);
        ASSERT_TRUE(store) << error.text;
        // Era 0, then the clock set back an hour: era 1's rows repeat era 0's times.
        std::vector<MinuteRow> minutes;
        std::vector<StoredEvent> events;
        for (int i = 0; i < kWritten; ++i) {
            const int era = i < kWritten / 2 ? 0 : 1;
            const std::time_t t = kFirstMinute + 60 * i - era * 3600;
            MinuteRow row{.minute = t, .dcInput = i % 7 != 0, .era = era};
            row.packs[0] = {.present = true, .capacity = i % 101, .voltage = 12000 + i};
            minutes.push_back(row);
            events.push_back({.time = t + 1,
                              .kind = i % 2 ? "dc-off" : "note",
                              .pack = i % 3 ? "" : "A",
                              .mark = i % 2,
                              .text = "line " + std::to_string(i) + ", \"quoted\"",
                              .era = era});
        }
        ASSERT_TRUE(store->Append(minutes, events, {}, &error)) << error.text;
    }

    // The export as one whole read gives it.
    std::string Whole(bool events, std::time_t since, std::time_t until, Format format) const {
        StoreError error;
        const auto store = HistoryStore::Open(m_file, HistoryStore::Mode::kRead, &error);
        HistoryExport exporter(format);
        exporter.Begin(events);
        if (events) {
            store->Events(
                since, until, [&](const StoredEvent& e) { exporter.Row(e); }, &error);
        } else {
            store->Minutes(
                since, until, [&](const MinuteRow& r) { exporter.Row(r); }, &error);
        }
        exporter.End();
        return exporter.Take();
    }

    static std::string Paged(ExportStream& stream, int* pieces = nullptr) {
        std::string text;
        for (;;) {
            Expected<std::string> piece = stream.Next();
            EXPECT_TRUE(piece) << piece.Error().reason;
            if (!piece || piece->empty()) {
                return text;
            }
            text += *piece;
            if (pieces != nullptr) {
                ++*pieces;
            }
        }
    }

    test::TempDir m_dir;
    std::filesystem::path m_file = m_dir.Path() / "history.db";
};

TEST_F(ExportStreamTest, PagesGiveWhatOneWholeReadGives) {
    struct Case {
        bool events;
        std::time_t since;
        std::time_t until;
    };
    const std::vector<Case> ranges{
        {false, 0, std::numeric_limits<std::time_t>::max()},
        {true, 0, std::numeric_limits<std::time_t>::max()},
        // Both eras hold minutes of this hour: the rows come in the order written.
        {false, kFirstMinute + 30 * 60, kFirstMinute + 90 * 60},
        {true, kFirstMinute + 30 * 60, kFirstMinute + 90 * 60},
        {false, kFirstMinute + 200 * 60, kFirstMinute + 200 * 60 + 1},  // one row
        {true, 0, kFirstMinute},                                        // none
    };
    for (const Case& range : ranges) {
        for (const Format format : {Format::kText, Format::kCsv, Format::kJson}) {
            auto stream = ExportStream::Open(m_file,
                                             {.events = range.events,
                                              .since = range.since,
                                              .until = range.until,
                                              .format = format},
                                             HistoryStore::Mode::kServe);
            ASSERT_TRUE(stream) << stream.Error().reason;
            int pieces = 0;
            const std::string paged = Paged(*stream, &pieces);
            EXPECT_EQ(paged, Whole(range.events, range.since, range.until, format))
                << range.events << " " << range.since << " " << static_cast<int>(format);
            EXPECT_LE(pieces, 1 + static_cast<int>(stream->Rows()) / ExportStream::kPageRows);
        }
    }
}

TEST_F(ExportStreamTest, ARangeLargerThanAllowedIsRefusedBeforeAByte) {
    const ExportStream::Request exact{.events = true, .format = Format::kJson, .maxRows = kWritten};
    EXPECT_TRUE(ExportStream::Open(m_file, exact, HistoryStore::Mode::kServe));
    ExportStream::Request over = exact;
    over.maxRows = kWritten - 1;
    const auto refused = ExportStream::Open(m_file, over, HistoryStore::Mode::kServe);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(ExportStream::TooLarge(refused.Error()));
    EXPECT_EQ(refused.Error().reason,
              "the range holds 300 events, more than one export gives (299): ask for a shorter "
              "range with since and until");

    const auto missing =
        ExportStream::Open(m_dir.Path() / "none.db", exact, HistoryStore::Mode::kServe);
    ASSERT_FALSE(missing);
    EXPECT_FALSE(ExportStream::TooLarge(missing.Error()));
}

// Rows written while an export is read come in the next one; rows pruned before their page
// are left out, and the export still ends whole.
TEST_F(ExportStreamTest, TheRangeIsTheOneOpenedWhileTheWriterGoesOn) {
    auto stream = ExportStream::Open(m_file, {.events = true, .format = Format::kCsv},
                                     HistoryStore::Mode::kServe);
    ASSERT_TRUE(stream);
    const auto first = stream->Next();
    ASSERT_TRUE(first);
    StoreError error;
    auto writer = HistoryStore::Open(m_file, HistoryStore::Mode::kWrite, &error);
    ASSERT_TRUE(writer) << error.text;
    ASSERT_TRUE(writer->Append({}, {{.time = kFirstMinute + 99999, .kind = "dc-on", .text = "new"}},
                               {}, &error));
    ASSERT_TRUE(writer->DropOldest(200, &error));  // the next page's rows among them
    const std::string rest = Paged(*stream);
    EXPECT_EQ(rest.find(",new"), std::string::npos) << "written after the opening";
    EXPECT_EQ(rest.find("line 150,"), std::string::npos);
    EXPECT_NE(rest.find("line 299,"), std::string::npos) << rest;
}

// The database failing half-way (here its pages overwritten under the reader): the export
// says so and never ends as a whole one would.
TEST_F(ExportStreamTest, ADatabaseFailingHalfWayEndsTheExportAsAFailure) {
    {
        StoreError error;
        auto store = HistoryStore::Open(m_file, HistoryStore::Mode::kWrite, &error);
        std::vector<MinuteRow> more(20000, MinuteRow{.minute = kFirstMinute, .dcInput = true});
        ASSERT_TRUE(store->Append(more, {}, {}, &error)) << error.text;
        ASSERT_TRUE(store->Checkpoint(&error)) << error.text;
    }
    auto stream = ExportStream::Open(m_file, {.events = false, .format = Format::kJson},
                                     HistoryStore::Mode::kServe);
    ASSERT_TRUE(stream);
    ASSERT_TRUE(stream->Next());
    {
        std::fstream file(m_file, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(std::filesystem::file_size(m_file) / 2));
        const std::string garbage(256 * 1024, '\xA5');
        file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    }
    bool failed = false;
    std::string rest;
    for (int page = 0; page < 1000 && !failed; ++page) {
        Expected<std::string> piece = stream->Next();
        if (!piece) {
            failed = true;
        } else if (piece->empty()) {
            break;
        } else {
            rest += *piece;
        }
    }
    EXPECT_TRUE(failed) << "the export went to its end over broken pages";
    EXPECT_EQ(rest.find("\n]\n"), std::string::npos) << "no closing of a whole export";
}

// A reader of the job's pipe, as the servers read it.
std::string ReadAll(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        pollfd ready{.fd = fd, .events = POLLIN, .revents = 0};
        ::poll(&ready, 1, 10000);
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EAGAIN) {
            return text;
        }
    }
}

// Tells when the job settles, as a server's loop is told.
struct Settles {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;

    ExportJob::Settled Callback() {
        return [this] {
            std::lock_guard lock(mutex);
            ++count;
            changed.notify_all();
        };
    }
    bool WaitFor(int n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 20s, [&] { return count >= n; });
    }
};

TEST_F(ExportStreamTest, AJobWritesTheWholeExportIntoItsPipe) {
    Settles settles;
    auto job =
        ExportJob::Start(m_file, {.events = false, .format = Format::kJson}, settles.Callback());
    ASSERT_TRUE(job) << job.Error().reason;
    const std::string text = ReadAll((*job)->Fd());
    ASSERT_TRUE(settles.WaitFor(2)) << "once measured, once done";
    ASSERT_TRUE((*job)->Outcome() && (*job)->Ending());
    EXPECT_FALSE(*(*job)->Outcome());
    EXPECT_FALSE(*(*job)->Ending());
    EXPECT_EQ(text, Whole(false, 0, std::numeric_limits<std::time_t>::max(), Format::kJson));
}

TEST_F(ExportStreamTest, AJobThatCannotReadSaysWhyBeforeItsPipeEnds) {
    Settles settles;
    auto job =
        ExportJob::Start(m_dir.Path() / "none.db", {.format = Format::kText}, settles.Callback());
    ASSERT_TRUE(job);
    EXPECT_EQ(ReadAll((*job)->Fd()), "");
    // The pipe's end is seen only after the outcome is known.
    const auto outcome = (*job)->Outcome();
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(*outcome);
    EXPECT_TRUE(settles.WaitFor(1));
}

TEST_F(ExportStreamTest, AReaderThatTakesNothingIsGivenUpAndTheOwnerCanLetGoAtAnyTime) {
    Settles settles;
    // Minutes as JSON: more than a pipe holds, so the thread waits on its reader.
    auto stalled = ExportJob::Start(m_file, {.events = false, .format = Format::kJson},
                                    settles.Callback(), {.stall = 300ms});
    ASSERT_TRUE(stalled);
    ASSERT_TRUE(settles.WaitFor(2));
    const auto ending = (*stalled)->Ending();
    ASSERT_TRUE(ending);
    EXPECT_EQ(ending->reason, "its reader took nothing for 300 ms");

    // Let go of while it waits on a full pipe: the owner does not wait out the stall.
    auto waiting = ExportJob::Start(m_file, {.events = false, .format = Format::kJson}, {},
                                    {.stall = 1h, .grace = 1h});
    ASSERT_TRUE(waiting);
    std::this_thread::sleep_for(100ms);
    waiting->reset();
}

TEST_F(ExportStreamTest, AReaderSlowerThanTheLeastPaceIsGivenUpOnceItsGraceHasPassed) {
    const std::string whole =
        Whole(false, 0, std::numeric_limits<std::time_t>::max(), Format::kJson);
    // More than a pipe (64 KiB) and what the slow reader below takes in its grace.
    ASSERT_GT(whole.size(), 72 * 1024u);
    const ExportJob::Pace floor{.stall = 1h, .grace = 300ms, .minimum = 1024 * 1024};
    Settles settles;
    auto slow = ExportJob::Start(m_file, {.events = false, .format = Format::kJson},
                                 settles.Callback(), floor);
    ASSERT_TRUE(slow);
    const auto began = std::chrono::steady_clock::now();
    // 512 bytes every 20 ms is 25 KiB a second: far under the floor of 1 MiB a second.
    char buffer[512];
    for (ssize_t n = 1; n != 0 && (n > 0 || errno == EAGAIN);) {
        std::this_thread::sleep_for(20ms);
        n = ::read((*slow)->Fd(), buffer, sizeof buffer);
    }
    ASSERT_TRUE(settles.WaitFor(2));
    EXPECT_GE(std::chrono::steady_clock::now() - began, 300ms) << "not before its grace";
    const auto ending = (*slow)->Ending();
    ASSERT_TRUE(ending && *ending);
    EXPECT_NE(ending->reason.find("slower than the 1024 KiB a second an export needs"),
              std::string::npos)
        << ending->reason;

    // Read as fast as it comes, the same export is whole under the same floor.
    auto fast = ExportJob::Start(m_file, {.events = false, .format = Format::kJson}, {}, floor);
    ASSERT_TRUE(fast);
    EXPECT_EQ(ReadAll((*fast)->Fd()), whole);
}

}  // namespace
}  // namespace korvel::history
