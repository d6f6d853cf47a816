// The writer against what a disk can do to it: a missing folder, a damaged file, a full
// file system (a small tmpfs, when the tests run as root) and a database another
// connection keeps locked while the monitor loop runs beside it.

#include "history/history_writer.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <thread>

#include "history/history_recorder.h"
#include "monitor/pellam_dlg.h"
#include "platform/virtual_clock.h"
#include "sim/sim_device.h"
#include "sim/sim_port.h"
#include "tests/support/controller_rig.h"
#include "tests/support/temp_dir.h"

namespace korvel::history {
namespace {

using std::chrono::milliseconds;

constexpr std::time_t kStart = 1797429900;

class HistoryWriterTest : public testing::Test {
protected:
    HistoryWriter::Report Recorder() {
        return [this](const std::string& text) {
            std::lock_guard lock(m_mutex);
            m_reports.push_back(text);
        };
    }
    std::vector<std::string> Reports() {
        std::lock_guard lock(m_mutex);
        return m_reports;
    }
    std::size_t ReportsWith(const std::string& text) {
        std::size_t n = 0;
        for (const auto& report : Reports()) {
            n += report.find(text) != std::string::npos;
        }
        return n;
    }
    static bool Eventually(const std::function<bool()>& done) {
        for (int i = 0; i < 1000; ++i) {
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(milliseconds(10));
        }
        return done();
    }
    static std::size_t CountMinutes(const std::filesystem::path& file) {
        StoreError error;
        const auto store = HistoryStore::Open(file, HistoryStore::Mode::kRead, &error);
        std::size_t n = 0;
        if (store) {
            store->Minutes(
                0, kStart * 2, [&](const MinuteRow&) { ++n; }, &error);
        }
        return n;
    }

    test::TempDir m_dir;
    std::mutex m_mutex;
    std::vector<std::string> m_reports;
};

TEST_F(HistoryWriterTest, MissingFolderIsSaidOnceAndTheHistoryWaitsUntilItCanBeWritten) {
    const auto folder = m_dir.Path() / "state";
    HistoryWriter writer({.file = folder / "history.db", .retry = milliseconds(20)}, Recorder(),
                         [] { return kStart; });
    for (int i = 0; i < 3; ++i) {
        writer.Add(MinuteRow{.minute = kStart + 60 * i});
    }
    ASSERT_TRUE(Eventually([&] { return !Reports().empty(); }));
    EXPECT_FALSE(writer.Flush(milliseconds(200))) << "nothing can be written yet";
    EXPECT_EQ(writer.Waiting(), 3u);
    EXPECT_EQ(Reports().size(), 1u) << "said once, though tried again and again";
    EXPECT_NE(Reports()[0].find("unable to open database file; monitoring goes on"),
              std::string::npos)
        << Reports()[0];

    std::filesystem::create_directories(folder);
    ASSERT_TRUE(writer.Flush(milliseconds(5000)));
    EXPECT_EQ(CountMinutes(folder / "history.db"), 3u);
    EXPECT_EQ(ReportsWith("written again"), 1u);
}

TEST_F(HistoryWriterTest, DamagedFileIsKeptAsideAndANewOneBegun) {
    const auto file = m_dir.Path() / "history.db";
    std::ofstream(file) << std::string(8192, 'x');
    HistoryWriter writer({.file = file}, Recorder(), [] { return kStart; });
    writer.Add(MinuteRow{.minute = kStart});
    ASSERT_TRUE(writer.Flush(milliseconds(5000)));
    EXPECT_EQ(CountMinutes(file), 1u);
    const auto aside = file.string() + ".corrupt-" + std::to_string(kStart);
    EXPECT_EQ(std::filesystem::file_size(aside), 8192u) << "kept whole";
    EXPECT_EQ(ReportsWith("is damaged: kept as " + aside), 1u);
}

// A real full file system: a tmpfs of 256 KiB in the test's folder, filled up once the
// database is there, and room made again by removing the filler.
TEST_F(HistoryWriterTest, FullDiskIsSaidOnceTheBacklogStaysBoundedAndRoomMadeWritesItAll) {
    const auto mountPoint = m_dir.Path() / "small";
    std::filesystem::create_directories(mountPoint);
    if (::geteuid() != 0 || ::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=256k") != 0) {
        GTEST_SKIP() << "mounting a tmpfs needs root";
    }
    struct Unmount {
        std::filesystem::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{mountPoint};
    const auto file = mountPoint / "history.db";
    const auto filler = mountPoint / "filler";
    std::time_t newest = kStart;
    {
        HistoryWriter writer({.file = file, .retry = milliseconds(20), .backlog = 200}, Recorder(),
                             [] { return kStart; });
        writer.Add(MinuteRow{.minute = newest});
        ASSERT_TRUE(writer.Flush(milliseconds(5000)));
        {
            std::ofstream fill(filler, std::ios::binary);
            const std::string block(4096, 'f');
            while (fill.write(block.data(), block.size())) {
            }
        }
        for (int i = 1; i <= 600; ++i) {
            newest = kStart + 60 * i;
            writer.Add(MinuteRow{.minute = newest});
            EXPECT_LE(writer.Waiting(), 200u) << "the backlog keeps its bound";
        }
        ASSERT_TRUE(Eventually([&] { return ReportsWith("full") > 0; }))
            << testing::PrintToString(Reports());
        EXPECT_FALSE(writer.Flush(milliseconds(200)));
        EXPECT_EQ(ReportsWith("database or disk is full; monitoring goes on"), 1u)
            << "said once, though tried again and again";

        std::filesystem::remove(filler);
        EXPECT_TRUE(writer.Flush(milliseconds(10000)));
        EXPECT_EQ(ReportsWith("full"), 1u);
        EXPECT_EQ(ReportsWith(" written again; 400 minutes were dropped while it could not be"), 1u)
            << testing::PrintToString(Reports());
    }
    StoreError error;
    const auto store = HistoryStore::Open(file, HistoryStore::Mode::kRead, &error);
    ASSERT_TRUE(store.has_value()) << error.text;
    std::vector<std::time_t> minutes;
    store->Minutes(
        0, kStart * 2, [&](const MinuteRow& row) { minutes.push_back(row.minute); }, &error);
    ASSERT_EQ(minutes.size(), 201u) << "the first, and the newest 200";
    EXPECT_EQ(minutes.back(), newest);
}

// Another connection holds the database locked for as long as the monitor loop runs: the
// loop's cycles keep their period on the virtual clock and never wait for the writer.
TEST_F(HistoryWriterTest, LockedDatabaseNeverHoldsUpTheMonitorLoop) {
    const auto file = m_dir.Path() / "history.db";
    {
        StoreError error;
        ASSERT_TRUE(HistoryStore::Open(file, HistoryStore::Mode::kWrite, &error).has_value());
    }
    sqlite3* locker = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &locker), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(locker, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

    VirtualClock clock;
    const auto epoch = clock.Now();
    const auto wall = [&] {
        return kStart +
               std::chrono::duration_cast<std::chrono::seconds>(clock.Now() - epoch).count();
    };
    sim::SimDevice device{clock.Now(), sim::Scenario{}};
    sim::SimPort port(device, clock, 1);
    test::ControllerRig rig{port};
    ModuleStatusBoard board;
    HistoryWriter writer({.file = file, .retry = milliseconds(50)}, Recorder(), wall);
    {
        HistoryRecorder recorder(writer, wall);
        board.SetListener([&](const ModuleStatus& s) { recorder.OnStatus(s); });
        rig.log.AddListener([&](const LogEvent& e) { recorder.OnEvent(e); });
        MonitorParts parts = rig.Parts(port, clock);
        parts.statusBoard = &board;
        CPellamDlg dlg(parts);
        dlg.ThreadStart();
        dlg.RunCycle();
        const auto start = clock.Now();
        for (int i = 0; i < 40; ++i) {
            ASSERT_TRUE(dlg.RunCycle());
        }
        const auto period = (clock.Now() - start) / 40;
        EXPECT_GT(period, milliseconds(4600));
        EXPECT_LT(period, milliseconds(4800));
        ASSERT_TRUE(Eventually([&] { return ReportsWith("database is locked") == 1; }))
            << testing::PrintToString(Reports());
        board.SetListener(nullptr);
    }
    ASSERT_EQ(sqlite3_exec(locker, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(locker);
    ASSERT_TRUE(writer.Flush(milliseconds(10000)));
    EXPECT_GE(CountMinutes(file), 3u) << "41 cycles of about 4.7 s span four minutes";
}

}  // namespace
}  // namespace korvel::history
