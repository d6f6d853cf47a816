// The work queue of the headless front: wake-ups across threads in real time, and timers
// on the virtual clock exactly on their period.

#include "platform/event_loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/stoppable_clock.h"
#include "platform/virtual_clock.h"

namespace korvel {
namespace {

using std::chrono::milliseconds;
using Steady = std::chrono::steady_clock;

TEST(EventLoopTest, TaskPostedFromAnotherThreadWakesALoopWithoutTimers) {
    StoppableClock clock;
    EventLoop loop(clock);
    bool ran = false;
    std::thread poster([&] {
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
    loop.StartTimer(1, std::chrono::hours(1), [] {});
    std::thread starter([&] {
        std::this_thread::sleep_for(milliseconds(20));
        loop.StartTimer(2, milliseconds(10), [&] { loop.Quit(); });
    });
    const auto start = Steady::now();
    loop.Run();
    starter.join();
    EXPECT_LT(Steady::now() - start, std::chrono::seconds(30));
}

TEST(EventLoopTest, TasksPostedByTheLoopItselfRunInOrderBeforeItWaits) {
    StoppableClock clock;
    EventLoop loop(clock);
    std::vector<int> order;
    loop.Post([&] {
        order.push_back(1);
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
    clock.SleepFor(std::chrono::seconds(60));
    EXPECT_LT(Steady::now() - start, std::chrono::seconds(30));
}

TEST(StoppableClockTest, SleepLastsItsTimeWhenNotStopped) {
    StoppableClock clock;
    const auto start = Steady::now();
    clock.SleepFor(milliseconds(30));
    EXPECT_GE(Steady::now() - start, milliseconds(30));
}

}  // namespace
}  // namespace korvel
