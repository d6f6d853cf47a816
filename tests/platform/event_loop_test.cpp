// The work queue of the headless front: wake-ups across threads in real time, and timers
// on the virtual clock exactly on their period.

#include "platform/event_loop.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "platform/stoppable_clock.h"
#include "platform/unique_fd.h"
#include "platform/virtual_clock.h"

namespace korvel {
namespace {

using std::chrono::milliseconds;
using Steady = std::chrono::steady_clock;

// Runs an EventLoop on the test's own thread while tasks, timers and sources, some of them from a
// second thread, have to get it out of its wait. Run returns only once something the loop calls
// has called Quit, so a lost wake-up shows as a hang or as a wait far over its bound.
// StoppableClock gives these tests real time; VirtualClock lets RunFor check timer periods
// exactly. PipeSource stands for a source: the loop collects descriptors and a timeout through
// Prepare and hands the results back through Dispatch. The last tests take StoppableClock alone.
TEST(EventLoopTest, TaskPostedFromAnotherThreadWakesALoopWithoutTimers) {
    StoppableClock clock;
    EventLoop loop(clock);
    bool ran = false;
    std::thread poster([&] {
        // Gives Run time to be waiting already. A task posted earlier would simply be found in the
        // queue, and the wake-up would go untested.
        std::this_thread::sleep_for(milliseconds(20));
        loop.Post([&] {
            ran = true;
            loop.Quit();
        });
    });
    loop.Run();  // Without the wake-up this would wait for ever.
    poster.join();
    EXPECT_TRUE(ran);
}

TEST(EventLoopTest, TimerStartedFromAnotherThreadEndsALongerWait) {
    StoppableClock clock;
    EventLoop loop(clock);
    // Makes the loop settle for a wait of an hour, which the second timer has to cut short.
    loop.StartTimer(1, std::chrono::hours(1), [] {});
    std::thread starter([&] {
        std::this_thread::sleep_for(milliseconds(20));
        loop.StartTimer(2, milliseconds(10), [&] { loop.Quit(); });
    });
    const auto start = Steady::now();
    loop.Run();
    starter.join();
    // The run should take about 20 + 10 ms. The bound is wide enough for a loaded machine and
    // still far below the hour.
    EXPECT_LT(Steady::now() - start, std::chrono::seconds(30));
}

// The read ends of pipes as a source, with a timeout the test sets. Each dispatch records
// what each of its own descriptors reported.
class PipeSource final : public LoopSource {
public:
    // A pipe that cannot be made is left out, and a later Write to its index throws from at()
    // instead of writing elsewhere.
    explicit PipeSource(std::size_t pipes = 1) {
        for (std::size_t i = 0; i < pipes; ++i) {
            int ends[2];
            if (::pipe(ends) == 0) {
                readEnds.emplace_back(ends[0]);
                writeEnds.emplace_back(ends[1]);
            }
        }
    }
    // Adds its entries behind those already in the list, in the order of readEnds, so that index i
    // in Dispatch is pipe i.
    duration Prepare(std::vector<pollfd>& fds) override {
        for (const UniqueFd& end : readEnds) {
            fds.push_back({.fd = end.Get(), .events = POLLIN, .revents = 0});
        }
        return timeout;
    }
    void Dispatch(std::span<const pollfd> fds) override {
        std::vector<short> reported;
        for (const pollfd& fd : fds) {
            // The pipes are blocking, so reading one that has nothing would hang the loop. Taking
            // the byte also keeps poll from reporting the same write again.
            if ((fd.revents & POLLIN) != 0) {
                char byte;
                [[maybe_unused]] const auto n = ::read(fd.fd, &byte, 1);
            }
            reported.push_back(fd.revents);
        }
        // Recorded before the callback runs, so the record is complete even if that quits the
        // loop.
        dispatched.push_back(reported);
        if (onDispatch) {
            onDispatch();
        }
    }
    void Write(std::size_t pipe) {
        [[maybe_unused]] const auto n = ::write(writeEnds.at(pipe).Get(), "x", 1);
    }

    std::vector<UniqueFd> readEnds;
    std::vector<UniqueFd> writeEnds;
    // A negative value asks for no wake-up by time; only the descriptors count then.
    duration timeout{-1};
    // One entry for each dispatch, holding the revents of each descriptor in turn.
    std::vector<std::vector<short>> dispatched;
    std::function<void()> onDispatch;
};

TEST(EventLoopSourceTest, ADescriptorWrittenFromAnotherThreadIsDispatchedWithItsEvents) {
    StoppableClock clock;
    EventLoop loop(clock);
    PipeSource source;
    source.onDispatch = [&] { loop.Quit(); };
    loop.AddSource(&source);
    std::thread writer([&] {
        std::this_thread::sleep_for(milliseconds(20));
        source.Write(0);
    });
    loop.Run();  // Without the descriptor in the wait this would wait for ever.
    writer.join();
    ASSERT_EQ(source.dispatched.size(), 1U);
    ASSERT_EQ(source.dispatched[0].size(), 1U);
    EXPECT_NE(source.dispatched[0][0] & POLLIN, 0);
}

TEST(EventLoopSourceTest, EachSourceGetsBackItsOwnDescriptorsWithWhatEachReported) {
    StoppableClock clock;
    EventLoop loop(clock);
    // The sources differ in size and the busy one comes second, so a slice cut at the wrong place
    // or length shows. Only its middle pipe is written, which also catches results that are
    // shifted by one.
    PipeSource quiet(2);
    PipeSource busy(3);
    busy.onDispatch = [&] { loop.Quit(); };
    loop.AddSource(&quiet);
    loop.AddSource(&busy);
    busy.Write(1);
    loop.Run();
    EXPECT_TRUE(quiet.dispatched.empty());
    ASSERT_EQ(busy.dispatched.size(), 1U);
    ASSERT_EQ(busy.dispatched[0].size(), 3U);
    EXPECT_EQ(busy.dispatched[0][0], 0);
    EXPECT_NE(busy.dispatched[0][1] & POLLIN, 0);
    EXPECT_EQ(busy.dispatched[0][2], 0);
}

TEST(EventLoopSourceTest, ASourcesTimeoutEndsTheWaitAndDispatchesItWithoutEvents) {
    StoppableClock clock;
    EventLoop loop(clock);
    loop.StartTimer(1, std::chrono::hours(1), [] {});
    PipeSource source;
    source.timeout = milliseconds(10);
    source.onDispatch = [&] {
        // Takes the timeout back, so that the source is not due again.
        source.timeout = LoopSource::duration(-1);
        loop.Quit();
    };
    loop.AddSource(&source);
    loop.Run();
    // One dispatch with one descriptor that reported nothing: the pipe was never written.
    EXPECT_EQ(source.dispatched, std::vector<std::vector<short>>{{0}});
}

TEST(EventLoopSourceTest, ASourceRemovedByAnotherIsNotDispatchedAfterwards) {
    StoppableClock clock;
    EventLoop loop(clock);
    PipeSource first;
    PipeSource second;
    first.onDispatch = [&] {
        loop.RemoveSource(&second);
        loop.Quit();
    };
    second.onDispatch = [&] { loop.Quit(); };
    loop.AddSource(&first);
    loop.AddSource(&second);
    // Both pipes are readable before the loop starts, so one wait finds both sources ready and the
    // removal happens while the second is still to be served.
    first.Write(0);
    second.Write(0);
    loop.Run();
    EXPECT_EQ(first.dispatched.size(), 1U);
    EXPECT_TRUE(second.dispatched.empty());
}

TEST(EventLoopTest, TasksPostedByTheLoopItselfRunInOrderBeforeItWaits) {
    StoppableClock clock;
    EventLoop loop(clock);
    std::vector<int> order;
    loop.Post([&] {
        order.push_back(1);
        // Posting from inside a task only queues the new one; the running task finishes first,
        // which puts 2 before 3.
        loop.Post([&] {
            order.push_back(3);
            loop.Quit();
        });
        order.push_back(2);
    });
    loop.Run();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(EventLoopTest, OnTheVirtualClockTimersRunExactlyOnTheirPeriod) {
    VirtualClock clock;
    EventLoop loop(clock);
    const auto start = clock.Now();
    std::vector<Clock::duration> runs;
    loop.StartTimer(1, milliseconds(1000), [&] { runs.push_back(clock.Now() - start); });
    loop.RunFor(milliseconds(999));
    EXPECT_TRUE(runs.empty());
    // 999 + 2001 ms ends exactly at 3000, and the timer due at that very moment still runs.
    loop.RunFor(milliseconds(2001));
    EXPECT_EQ(runs, (std::vector<Clock::duration>{milliseconds(1000), milliseconds(2000),
                                                  milliseconds(3000)}));
}

TEST(StoppableClockTest, StopEndsASleepAtOnceAndEveryLaterOne) {
    StoppableClock clock;
    std::thread stopper([&] {
        std::this_thread::sleep_for(milliseconds(20));
        clock.Stop();
    });
    const auto start = Steady::now();
    clock.SleepFor(std::chrono::seconds(60));
    stopper.join();
    // The stop stays in force, so this sleep returns at once. Either sleep lasting its full 60 s
    // would break the 30 s bound.
    clock.SleepFor(std::chrono::seconds(60));
    EXPECT_LT(Steady::now() - start, std::chrono::seconds(30));
}

TEST(StoppableClockTest, SleepLastsItsTimeWhenNotStopped) {
    StoppableClock clock;
    const auto start = Steady::now();
    clock.SleepFor(milliseconds(30));
    // Only the lower bound is checked, as a busy machine may wake the thread late.
    EXPECT_GE(Steady::now() - start, milliseconds(30));
}

}  // namespace
}  // namespace korvel
