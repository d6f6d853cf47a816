#include "app/termination_signals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/support/loop_thread.h"

namespace korvel {
namespace {

bool Eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 500 && !done(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

// Each signal reaches the front while its loop serves the waiter; once that is gone (the
// front's teardown, hooks still in their grace) a signal stays blocked and reaches nothing.
TEST(TerminationSignals, EachSignalRunsTheFrontsEndingUntilTheWaiterGoes) {
    const sigset_t stopSignals = TerminationSignals::Block();
    std::atomic<int> heard{0};
    std::atomic<int> last{0};
    {
        TerminationSignals signals(stopSignals, [&](int signal) {
            last = signal;
            ++heard;
        });
        const test::LoopThread loop{&signals};
        ::kill(::getpid(), SIGTERM);
        ASSERT_TRUE(Eventually([&heard] { return heard.load() == 1; }));
        EXPECT_EQ(last.load(), SIGTERM);
        ::kill(::getpid(), SIGHUP);
        ASSERT_TRUE(Eventually([&heard] { return heard.load() == 2; }));
        EXPECT_EQ(last.load(), SIGHUP);
    }
    ::kill(::getpid(), SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(heard.load(), 2);
    sigset_t pending;
    sigpending(&pending);
    EXPECT_TRUE(sigismember(&pending, SIGTERM)) << "blocked, not delivered";
    int taken = 0;
    const timespec now{};
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    taken = sigtimedwait(&term, nullptr, &now);
    EXPECT_EQ(taken, SIGTERM);
}

}  // namespace
}  // namespace korvel
