// The writer against what a disk can do to it: a missing folder, a damaged file, a full
// file system (a small tmpfs, when the tests run as root) and a database another
// connection keeps locked while the monitor loop runs beside it.

#include "history/history_writer.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <unistd.h>

#include <fstream>
#include <functional>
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

// Second 0 of 14:05 UTC on 2026-12-16, a multiple of 60, so kWallNow + 60 * i starts a minute for
// each whole i. As the upper end of a query, kWallNow * 2 lies decades past the rows written here.
constexpr std::time_t kWallNow = 1797429900;

// The writer can report while a test is running, so m_reports is touched under m_mutex alone. Each
// test makes its writer as a local, which ends before the fixture's members, so the callback's
// captured this stays valid.
class HistoryWriterTest : public testing::Test {
protected:
    HistoryWriter::Report Recorder() {
        return [this](const std::string& text) {
            std::lock_guard lock(m_mutex);
            m_reports.push_back(text);
        };
    }
    // A copy, so that callers can loop over it or index it without holding the lock while more
    // reports come in.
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
    // Asks once more after the last of its 1000 sleeps of 10 ms, so a condition met during that
    // sleep still counts. The limit is about ten seconds.
    static bool Eventually(const std::function<bool()>& done) {
        for (int i = 0; i < 1000; ++i) {
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(milliseconds(10));
        }
        return done();
    }
    // A file that cannot be opened counts as 0 and its error is dropped, so a 0 where rows were
    // expected means either no rows or no readable database.
    static std::size_t CountMinutes(const std::filesystem::path& file) {
        StoreError error;
        const auto store = HistoryStore::Open(file, HistoryStore::Mode::kRead, &error);
        std::size_t n = 0;
        if (store) {
            store->Minutes(
                0, kWallNow * 2, [&](const MinuteRow&) { ++n; }, &error);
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
                         [] { return kWallNow; });
    for (int i = 0; i < 3; ++i) {
        writer.Add(MinuteRow{.minute = kWallNow + 60 * i});
    }
    // The first failure must be on record before the checks below, or Reports()[0] would index an
    // empty vector.
    ASSERT_TRUE(Eventually([&] { return !Reports().empty(); }));
    // A Flush that runs out of time gives false and loses nothing: the three rows still wait.
    // About ten retries of 20 ms fit into its 200 ms, which gives the count of one report its
    // meaning.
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
    // The stream is a temporary, closed at the end of the statement, so all 8192 bytes are in the
    // file before the writer looks at it. A run of x has no SQLite header and cannot pass for a
    // database.
    std::ofstream(file) << std::string(8192, 'x');
    HistoryWriter writer({.file = file}, Recorder(), [] { return kWallNow; });
    writer.Add(MinuteRow{.minute = kWallNow});
    ASSERT_TRUE(writer.Flush(milliseconds(5000)));
    EXPECT_EQ(CountMinutes(file), 1u);
    // The suffix is the injected wall clock in seconds, here .corrupt-1797429900, so the test
    // knows the name beforehand. file_size throws if there is no such file.
    const auto aside = file.string() + ".corrupt-" + std::to_string(kWallNow);
    EXPECT_EQ(std::filesystem::file_size(aside), 8192u) << "kept whole";
    EXPECT_EQ(ReportsWith("is damaged: kept as " + aside), 1u);
}

// The file deleted, moved away or replaced by another while the monitor runs: the next
// write (a minute at most) notices, says so once, and the history goes on at the path; a
// file moved away keeps what it had.
TEST_F(HistoryWriterTest, AFileDeletedMovedOrReplacedUnderTheWriterIsSaidOnceAndBegunAnew) {
    // The act runs while the writer has the file open. The final count must be oldRowsAtPath plus
    // the two minutes written afterwards.
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path&)> act;
        const char* said;
        std::size_t oldRowsAtPath;  // rows of the first file still read at the path
    };
    const std::vector<Case> cases{
        {"deleted",
         [](const std::filesystem::path& file) {
             // In WAL mode SQLite keeps -wal and -shm files beside the database. For a name that
             // does not exist, remove just returns false.
             for (const char* suffix : {"", "-wal", "-shm"}) {
                 std::filesystem::remove(file.string() + suffix);
             }
         },
         "was deleted or moved away; a new one is begun at its path", 0},
        {"moved",
         [](const std::filesystem::path& file) {
             // After a rename an open handle still refers to the same file under its new name, so
             // writing through it would go on working without a sign that the path is now empty.
             std::filesystem::rename(file, file.string() + ".moved");
         },
         "was deleted or moved away; a new one is begun at its path", 0},
        {"replaced",
         [](const std::filesystem::path& file) {
             // The replacement's one row lies ten minutes before the writer's own, so it cannot
             // share a minute with them. The inner block closes the store before the rename puts
             // the file at the writer's path.
             const auto other = file.string() + ".new";
             {
                 StoreError error;
                 auto store = HistoryStore::Open(other, HistoryStore::Mode::kWrite, &error);
                 ASSERT_TRUE(store &&
                             store->Append({MinuteRow{.minute = kWallNow - 600}}, {}, {}, &error));
             }
             std::filesystem::rename(other, file);
         },
         "was replaced by another file; the history goes on in it", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto folder = m_dir.Path() / c.what;
        std::filesystem::create_directories(folder);
        const auto file = folder / "history.db";
        {
            HistoryWriter writer({.file = file}, Recorder(), [] { return kWallNow; });
            writer.Add(MinuteRow{.minute = kWallNow});
            writer.Add(MinuteRow{.minute = kWallNow + 60});
            ASSERT_TRUE(writer.Flush(milliseconds(5000)));
            c.act(file);
            // Each minute is flushed by itself, so two writes follow the change: the first has to
            // notice it, the second must not report it again.
            for (int i = 2; i < 4; ++i) {
                writer.Add(MinuteRow{.minute = kWallNow + 60 * i});
                ASSERT_TRUE(writer.Flush(milliseconds(5000)));
            }
        }
        EXPECT_EQ(CountMinutes(file), c.oldRowsAtPath + 2) << "both minutes after it";
        EXPECT_EQ(ReportsWith(c.said), 1u) << testing::PrintToString(Reports());
        if (std::filesystem::exists(file.string() + ".moved")) {
            EXPECT_EQ(CountMinutes(file.string() + ".moved"), 2u) << "what it had, kept";
        }
        // The deleted and moved cases expect the same sentence, so without clearing, the second of
        // them would count 2.
        std::lock_guard lock(m_mutex);
        m_reports.clear();
    }
}

// While nothing can be written, a flapping cable's events are thinned where they repeat:
// the backlog holds its bound, a line seen once stays, and the count is said.
TEST_F(HistoryWriterTest, AFloodOfEventsWaitingIsMergedWhereItRepeatsAndSaid) {
    const auto folder = m_dir.Path() / "later";
    HistoryWriter writer({.file = folder / "history.db", .retry = milliseconds(20), .backlog = 10},
                         Recorder(), [] { return kWallNow; });
    // The oldest event and the one of its kind: it would go first if age alone decided, yet it has
    // to outlast the flood.
    writer.Add(StoredEvent{.time = kWallNow, .kind = "shutdown", .text = "Powering off"});
    ASSERT_TRUE(Eventually([&] { return !Reports().empty(); }));
    for (int i = 0; i < 40; ++i) {
        writer.Add(StoredEvent{.time = kWallNow + 1 + i,
                               .kind = i % 2 == 0 ? "dc-off" : "dc-on",
                               .text = std::to_string(i)});
        EXPECT_LE(writer.Waiting(), 10u);
    }
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(writer.Flush(milliseconds(5000)));
    // The backlog of 10 keeps the shutdown line and the newest nine events, 31 to 39. Events 0 to
    // 30 are merged; their times run from kWallNow + 1 to kWallNow + 31, and of these 31 the 16
    // even ones are dc-off and the 15 odd ones dc-on.
    EXPECT_EQ(ReportsWith("; repeated events from 2026-12-16T14:05:01+00:00 to "
                          "2026-12-16T14:05:31+00:00 were merged while it could not be "
                          "(dc-off 16, dc-on 15)"),
              1u)
        << testing::PrintToString(Reports());
    StoreError error;
    const auto store = HistoryStore::Open(folder / "history.db", HistoryStore::Mode::kRead, &error);
    ASSERT_TRUE(store.has_value()) << error.text;
    std::vector<std::string> texts;
    store->Events(
        0, kWallNow * 2, [&](const StoredEvent& e) { texts.push_back(e.text); }, &error);
    EXPECT_EQ(texts, (std::vector<std::string>{"Powering off", "31", "32", "33", "34", "35", "36",
                                               "37", "38", "39"}));
}

// While nothing can be written, notes make way for the power events waiting with them,
// even for repeated ones: a flapping cable's every cut and return is kept before a note.
TEST_F(HistoryWriterTest, NotesWaitingMakeWayForPowerEvents) {
    const auto folder = m_dir.Path() / "later";
    HistoryWriter writer({.file = folder / "history.db", .retry = milliseconds(20), .backlog = 5},
                         Recorder(), [] { return kWallNow; });
    writer.Add(StoredEvent{.time = kWallNow, .kind = "note", .text = "first"});
    ASSERT_TRUE(Eventually([&] { return !Reports().empty(); }));
    // With the first note, nine events compete for five places. The two dc-off and two dc-on
    // repeat and could be merged, but the notes have to yield first, which leaves room for all
    // four and at most one other.
    for (int i = 0; i < 4; ++i) {
        writer.Add(StoredEvent{
            .time = kWallNow + 1 + i, .kind = i % 2 == 0 ? "dc-off" : "dc-on", .text = "flap"});
        writer.Add(StoredEvent{.time = kWallNow + 1 + i, .kind = "note", .text = "login"});
    }
    EXPECT_LE(writer.Waiting(), 5u);
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(writer.Flush(milliseconds(5000)));
    StoreError error;
    const auto store = HistoryStore::Open(folder / "history.db", HistoryStore::Mode::kRead, &error);
    ASSERT_TRUE(store.has_value()) << error.text;
    std::vector<std::string> kinds;
    store->Events(
        0, kWallNow * 2,
        [&](const StoredEvent& e) {
            if (e.text != "" && e.kind != "note") {
                kinds.push_back(e.kind);
            }
        },
        &error);
    EXPECT_EQ(kinds, (std::vector<std::string>{"dc-off", "dc-on", "dc-off", "dc-on"}));
}

// The size bound: a database past it loses its oldest events, keeps its minutes, says so
// once, and stays near the bound however many more events come.
TEST_F(HistoryWriterTest, PastItsSizeBoundTheOldestEventsGoAndTheMinutesStay) {
    const auto file = m_dir.Path() / "history.db";
    // The events cannot fit: their texts alone come to 8000 * 60 characters and 30890 digits,
    // 510890 bytes against a bound of 262144.
    constexpr std::uint64_t kBound = 256 * 1024;
    {
        HistoryWriter writer({.file = file,
                              .pruneStep = 200,
                              .pruneEvery = std::chrono::seconds(0),
                              .maxBytes = kBound},
                             Recorder(), [] { return kWallNow; });
        // These minutes cover the first hour of the events' span of a good two hours, so they are
        // as old as the events that go. Removing rows by age alone would take them too.
        for (int i = 0; i < 60; ++i) {
            writer.Add(MinuteRow{.minute = kWallNow + 60 * i});
        }
        for (int i = 0; i < 8000; ++i) {
            writer.Add(StoredEvent{.time = kWallNow + i,
                                   .kind = i % 2 == 0 ? "dc-off" : "dc-on",
                                   .text = std::string(60, 'x') + std::to_string(i)});
            // Flushing at each hundredth event lets the file grow through many writes, so the
            // bound has to hold while events keep coming and not just once at the end.
            if (i % 100 == 0) {
                ASSERT_TRUE(writer.Flush(milliseconds(5000)));
            }
        }
        ASSERT_TRUE(writer.Flush(milliseconds(5000)));
    }
    StoreError error;
    auto store = HistoryStore::Open(file, HistoryStore::Mode::kWrite, &error);
    ASSERT_TRUE(store.has_value()) << error.text;
    EXPECT_LE(*store->UsedBytes(&error), kBound + 64 * 1024);
    EXPECT_EQ(CountMinutes(file), 60u);
    std::vector<std::string> texts;
    store->Events(
        0, kWallNow * 2, [&](const StoredEvent& e) { texts.push_back(e.text); }, &error);
    ASSERT_FALSE(texts.empty());
    EXPECT_LT(texts.size(), 8000u);
    EXPECT_EQ(texts.back(), std::string(60, 'x') + "7999") << "the newest stay";
    // The report gives the bound in whole MiB, so 256 KiB, a quarter of one, reads as 0.
    EXPECT_EQ(ReportsWith("has reached its bound of 0 MiB"), 1u)
        << testing::PrintToString(Reports());
}

// A real full file system: a tmpfs of 256 KiB in the test's folder, filled up once the
// database is there, and room made again by removing the filler.
TEST_F(HistoryWriterTest, FullDiskIsSaidOnceTheBacklogStaysBoundedAndRoomMadeWritesItAll) {
    const auto mountPoint = m_dir.Path() / "small";
    std::filesystem::create_directories(mountPoint);
    if (::geteuid() != 0 || ::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=256k") != 0) {
        GTEST_SKIP() << "mounting a tmpfs needs root";
    }
    // Takes the mount down however the test ends, a failed ASSERT included. Declared before the
    // writer and the store, it is destroyed after both, and still before the fixture's folder
    // goes. MNT_DETACH lets the unmount succeed even while a file there is open.
    struct Unmount {
        std::filesystem::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{mountPoint};
    const auto file = mountPoint / "history.db";
    const auto filler = mountPoint / "filler";
    std::time_t newest = kWallNow;
    {
        HistoryWriter writer({.file = file, .retry = milliseconds(20), .backlog = 200}, Recorder(),
                             [] { return kWallNow; });
        // One row goes in while there is room, so the disk fills up under an existing database and
        // not at its creation.
        writer.Add(MinuteRow{.minute = newest});
        ASSERT_TRUE(writer.Flush(milliseconds(5000)));
        {
            // Writes 4 KiB blocks until one fails and turns the stream false; 64 are the most that
            // 256 KiB could hold.
            std::ofstream fill(filler, std::ios::binary);
            const std::string block(4096, 'f');
            while (fill.write(block.data(), block.size())) {
            }
        }
        // 600 minutes meet a backlog of 200, so the oldest 400 have to go. That is the figure
        // reported below, and the 200 kept plus the row written earlier make the final 201.
        for (int i = 1; i <= 600; ++i) {
            newest = kWallNow + 60 * i;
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
        0, kWallNow * 2, [&](const MinuteRow& row) { minutes.push_back(row.minute); }, &error);
    ASSERT_EQ(minutes.size(), 201u) << "the first, and the newest 200";
    EXPECT_EQ(minutes.back(), newest);
}

// The monitor loop on the simulator over a port of its own, on a virtual clock whose start
// is the wall clock's kWallNow.
struct SimulatedMonitor {
    // Whole seconds, cut off and not rounded: 4.7 s after the start gives kWallNow + 4.
    std::time_t Wall() const {
        return kWallNow + std::chrono::duration_cast<std::chrono::seconds>(Boot()).count();
    }
    Clock::duration Boot() const { return clock.Now() - epoch; }

    VirtualClock clock;
    Clock::time_point epoch = clock.Now();
    sim::SimDevice device{clock.Now(), sim::Scenario{}};
    sim::SimPort port{device, clock, 1};
    test::ControllerRig rig{port};
};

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
    // The exclusive transaction keeps other connections from writing until the COMMIT below. The
    // handle has to stay open until then, as closing it would end the transaction and free the
    // lock.
    ASSERT_EQ(sqlite3_exec(locker, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

    SimulatedMonitor monitor;
    VirtualClock& clock = monitor.clock;
    const auto wall = [&] { return monitor.Wall(); };
    test::ControllerRig& rig = monitor.rig;
    sim::SimPort& port = monitor.port;
    ReportBoard board;
    HistoryWriter writer({.file = file, .retry = milliseconds(50)}, Recorder(), wall);
    {
        // The board's listener holds the recorder by reference, so it is taken off before this
        // block ends. The writer stands outside the block because it must outlive the recorder
        // that feeds it.
        HistoryRecorder recorder(writer, wall, [&] { return monitor.Boot(); });
        board.SetListener([&](const CycleReportPtr& r) { recorder.OnStatus(r->status); });
        rig.log.AddListener([&](const LogEvent& e) { recorder.OnEvent(e); });
        MonitorParts parts = rig.Parts(port, clock);
        parts.reports = &board;
        CPellamDlg dlg(parts);
        dlg.ThreadStart();
        // The first cycle is left out of the measurement and the next 40 are averaged. The clock
        // is virtual, so the limits of 4.6 s and 4.8 s do not depend on the speed of the machine.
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
    // About 193 s from the start of a minute touch four minutes and complete three, and the three
    // are what is asked for.
    EXPECT_GE(CountMinutes(file), 3u) << "41 cycles of about 4.7 s span four minutes";
}

// The monitor's gauge reaches its minutes: a pack record stored by an earlier run is the
// health of every minute of this one.
TEST_F(HistoryWriterTest, TheMonitorsGaugeIsKeptInItsMinutes) {
    const auto file = m_dir.Path() / "history.db";
    SimulatedMonitor monitor;
    VirtualClock& clock = monitor.clock;
    const auto wall = [&] { return monitor.Wall(); };
    test::ControllerRig& rig = monitor.rig;
    sim::SimPort& port = monitor.port;
    // Written before the monitor is built, so it finds them at its start. Health is 2340 / 2600 =
    // 0.9, which the row holds as 900 thousandths; the cycles are already in the row's unit and
    // come through as 1250. Pack B gets no record, so its health stays unknown.
    for (const auto& [key, value] : {std::pair{"PackAFirstMah", 2600},
                                     {"PackAFullMah", 2340},
                                     {"PackACycles", 1250},
                                     {"PackASpans", 4}}) {
        ASSERT_TRUE(rig.settings.Write(key, value));
    }
    ReportBoard board;
    HistoryWriter writer({.file = file}, Recorder(), wall);
    {
        HistoryRecorder recorder(writer, wall, [&] { return monitor.Boot(); });
        board.SetListener([&](const CycleReportPtr& r) { recorder.OnStatus(r->status); });
        MonitorParts parts = rig.Parts(port, clock);
        parts.reports = &board;
        CPellamDlg dlg(parts);
        dlg.ThreadStart();
        // 30 cycles of about 4.7 s make some 141 s: two full minutes and part of a third.
        for (int i = 0; i < 30; ++i) {
            ASSERT_TRUE(dlg.RunCycle());
        }
        board.SetListener(nullptr);
    }
    ASSERT_TRUE(writer.Flush(milliseconds(10000)));
    StoreError error;
    auto store = HistoryStore::Open(file, HistoryStore::Mode::kRead, &error);
    ASSERT_TRUE(store) << error.text;
    std::vector<MinuteRow> rows;
    store->Minutes(
        0, kWallNow * 2, [&](const MinuteRow& row) { rows.push_back(row); }, &error);
    // Without this check the loop below would pass on an empty result.
    ASSERT_GE(rows.size(), 2u);
    for (const MinuteRow& row : rows) {
        EXPECT_EQ(row.packs[0].fullCharge, 2340);
        EXPECT_EQ(row.packs[0].health, 900);
        EXPECT_EQ(row.packs[0].cycles, 1250);
        EXPECT_EQ(row.packs[1].health, std::nullopt) << "B never counted";
    }
}

}  // namespace
}  // namespace korvel::history
