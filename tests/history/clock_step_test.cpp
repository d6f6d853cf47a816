// Steps of the wall clock under the history: a faked wall clock beside a boot clock that
// only runs, driving the recorder and the writer as the monitor does, one cycle every 5 s.

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <mutex>

#include "history/clock_step_detector.h"
#include "history/history_recorder.h"
#include "history/history_writer.h"
#include "tests/support/temp_dir.h"

namespace korvel::history {
namespace {

using std::chrono::seconds;

constexpr std::time_t kFirstWall = 1797429900;  // 2026-12-16T14:05:00Z
constexpr std::time_t kDay = 86400;

TEST(ClockStepDetector, OnlyAWallClockThatMovesUnlikeTheBootClockIsAStep) {
    struct Case {
        const char* what;
        std::time_t wall;
        seconds boot;
        std::optional<std::time_t> step;
    };
    // Readings after a first one at wall kFirstWall, boot 100 s.
    const Case cases[] = {
        {"a cycle later", kFirstWall + 5, seconds(105), std::nullopt},
        {"a night's suspend: both clocks moved", kFirstWall + 8 * 3600, seconds(100 + 8 * 3600),
         std::nullopt},
        {"rounding and drift", kFirstWall + 10, seconds(105), std::nullopt},
        {"set back three minutes", kFirstWall - 175, seconds(105), -180},
        {"set forward 400 days", kFirstWall + 400 * kDay + 5, seconds(105), 400 * kDay},
        {"just past the tolerance", kFirstWall + 11, seconds(105), 6},
    };
    for (const Case& c : cases) {
        ClockStepDetector detector;
        EXPECT_EQ(detector.Observe(kFirstWall, seconds(100)), std::nullopt);
        EXPECT_EQ(detector.Observe(c.wall, c.boot), c.step) << c.what;
    }
}

class ClockStepTest : public testing::Test {
protected:
    struct Run {
        Run(ClockStepTest& test)
            : writer({.file = test.m_file,
                      .pruneEvery = std::chrono::seconds(0),
                      .boot = [&test] { return test.m_boot.load(); },
                      .bootId = test.m_bootId},
                     test.Reporter(), [&test] { return test.m_wall.load(); }),
              recorder(
                  writer, [&test] { return test.m_wall.load(); },
                  [&test] { return test.m_boot.load(); }) {}
        HistoryWriter writer;
        HistoryRecorder recorder;
    };

    HistoryWriter::Report Reporter() {
        return [this](const std::string& text) {
            std::lock_guard lock(m_mutex);
            m_reports.push_back(text);
        };
    }
    std::size_t ReportsWith(const std::string& text) {
        std::lock_guard lock(m_mutex);
        std::size_t n = 0;
        for (const auto& report : m_reports) {
            n += report.find(text) != std::string::npos;
        }
        return n;
    }

    // `count` cycles of 5 s; each reads a voltage one higher than the last and logs a line
    // with its number, so every cycle's trace in the history can be found.
    void Cycles(Run& run, int count) {
        for (int i = 0; i < count; ++i) {
            m_wall += 5;
            m_boot = m_boot.load() + seconds(5);
            ModuleStatus status;
            status.answering = true;
            status.snapshot.dcInput = true;
            status.snapshot.present[0] = true;
            status.snapshot.values[0].capacity = 90;
            status.snapshot.values[0].voltage = static_cast<std::uint16_t>(10000 + m_cycle);
            run.recorder.OnStatus(status);
            run.recorder.OnEvent(
                {.kind = EventKind::kNote, .text = std::to_string(m_cycle), .time = m_wall.load()});
            ++m_cycle;
        }
    }

    // Every cycle's voltage is in exactly one row, the rows in the order written, and every
    // cycle's line in order.
    void ExpectEveryCycleInOrder() {
        StoreError error;
        const auto store = HistoryStore::Open(m_file, HistoryStore::Mode::kRead, &error);
        ASSERT_TRUE(store.has_value()) << error.text;
        int next = 10000 + m_firstCycle;
        store->Minutes(
            std::numeric_limits<std::time_t>::min(), std::numeric_limits<std::time_t>::max(),
            [&](const MinuteRow& row) {
                EXPECT_EQ(row.packs[0].voltageMin, next) << "a row lost or out of order";
                next = row.packs[0].voltageMax + 1;
            },
            &error);
        EXPECT_EQ(next, 10000 + m_cycle);
        int line = m_firstCycle;
        store->Events(
            std::numeric_limits<std::time_t>::min(), std::numeric_limits<std::time_t>::max(),
            [&](const StoredEvent& e) {
                if (e.kind == "note") {
                    EXPECT_EQ(e.text, std::to_string(line++));
                }
            },
            &error);
        EXPECT_EQ(line, m_cycle);
    }

    test::TempDir m_dir;
    std::filesystem::path m_file = m_dir.Path() / "history.db";
    // The test's thread sets them, the writer's reads them.
    std::atomic<std::time_t> m_wall = kFirstWall;
    std::atomic<std::chrono::nanoseconds> m_boot = std::chrono::nanoseconds(seconds(1000));
    std::string m_bootId = "boot-1";
    int m_cycle = 0;
    int m_firstCycle = 0;
    std::mutex m_mutex;
    std::vector<std::string> m_reports;
};

// Set back three minutes: the minutes it repeats come again after the first ones.
TEST_F(ClockStepTest, ASetBackRepeatsMinutesBesideTheFirstOnes) {
    {
        Run run(*this);
        Cycles(run, 60);
        m_wall -= 180;
        Cycles(run, 60);
    }
    ExpectEveryCycleInOrder();
    EXPECT_EQ(ReportsWith("The system clock was set back by 3 min 0 s"), 1u);
}

// Set 400 days forward, and pruning (after every write here) keeps what came before.
TEST_F(ClockStepTest, ASetForwardByMoreThanTheRetentionPrunesNothing) {
    {
        Run run(*this);
        Cycles(run, 60);
        m_wall += 400 * kDay;
        Cycles(run, 60);
    }
    ExpectEveryCycleInOrder();
    EXPECT_EQ(ReportsWith("The system clock was set forward by 400 d 0 h"), 1u);
}

// A board without a clock: the power cut's run was in 2026, the next boot starts at 1970
// and NTP sets the clock ten minutes later. Nothing of either run is lost, then or when
// the pruning runs on the right clock.
TEST_F(ClockStepTest, ABootAt1970ThenSetLosesNothing) {
    {
        Run run(*this);
        Cycles(run, 60);
    }
    const std::time_t powerCut = m_wall.load();
    m_wall = 30;
    m_boot = seconds(30);
    m_bootId = "boot-2";
    {
        Run run(*this);
        Cycles(run, 120);
        m_wall = powerCut + 3600;
        Cycles(run, 60);
    }
    ExpectEveryCycleInOrder();
    EXPECT_EQ(ReportsWith("is behind the newest history"), 1u) << testing::PrintToString(m_reports);
    EXPECT_EQ(ReportsWith("The system clock was set forward"), 1u);
    {
        // More than a year after the clock was set, both runs have gone the way of old
        // history: the eras delay pruning only by the steps, not for ever.
        m_wall = powerCut + 3600 + 366 * kDay;
        m_boot = m_boot.load() + seconds(366 * kDay);
        m_firstCycle = m_cycle;
        Run run(*this);
        Cycles(run, 12);
    }
    ExpectEveryCycleInOrder();
}

// Set while the monitor was stopped: in the same boot the boot clock tells; after a reboot
// only a clock behind the history can be told, and a clock ahead is taken as time that
// passed while the machine was off.
TEST_F(ClockStepTest, ASetWhileStoppedIsToldWithinTheBoot) {
    struct Case {
        const char* what;
        std::time_t set;
        const char* bootAfter;
        const char* said;  // or empty
        bool firstRunKept;
    };
    const Case cases[] = {
        {"forward 400 days, same boot", 400 * kDay, "boot-1",
         "The system clock was set forward by 400 d 0 h while the monitor was stopped", true},
        {"back a day, same boot", -kDay, "boot-1",
         "The system clock was set back by 1 d 0 h while the monitor was stopped", true},
        {"400 days on, another boot", 400 * kDay, "boot-2", "", false},
        {"back a day, another boot", -kDay, "boot-2", "is behind the newest history", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(m_file);
        m_reports.clear();
        m_wall = kFirstWall;
        m_boot = seconds(1000);
        m_bootId = "boot-1";
        m_firstCycle = m_cycle;
        {
            Run run(*this);
            Cycles(run, 60);
        }
        m_wall = m_wall.load() + 60 + c.set;
        m_boot = m_boot.load() + seconds(60);
        m_bootId = c.bootAfter;
        if (!c.firstRunKept) {
            m_firstCycle = m_cycle;
        }
        {
            Run run(*this);
            Cycles(run, 60);
        }
        ExpectEveryCycleInOrder();
        if (*c.said != '\0') {
            EXPECT_EQ(ReportsWith(c.said), 1u) << testing::PrintToString(m_reports);
        }
        EXPECT_EQ(ReportsWith("The system clock"), *c.said == '\0' ? 0u : 1u);
    }
}

}  // namespace
}  // namespace korvel::history
