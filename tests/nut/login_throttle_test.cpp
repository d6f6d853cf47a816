// Wrong names and passwords from one address, on made-up times: what is said and when the
// next attempt may be answered.

#include "nut/login_throttle.h"

#include <gtest/gtest.h>

namespace korvel::nut {
namespace {

using std::chrono::milliseconds;
using Clock = LoginThrottle::Clock;

// The tests count times from this fixed point and never read the real clock, so holds and gaps
// pass without sleeping.
const Clock::time_point kStart{std::chrono::hours(1)};

TEST(LoginThrottle, AFewMistakesCostNothingAGuesserGetsAGuessASecond) {
    LoginThrottle throttle;
    Clock::time_point now = kStart;
    // Stops one failure short of the free count; the failure after the loop reaches it and is the
    // first to hold the address.
    for (int i = 0; i < LoginThrottle::kFreeFailures - 1; ++i) {
        throttle.Failed("192.0.2.7", now);
        EXPECT_LE(throttle.HeldUntil("192.0.2.7", now), now) << "failure " << i + 1;
    }
    throttle.Failed("192.0.2.7", now);
    EXPECT_EQ(throttle.HeldUntil("192.0.2.7", now), now + LoginThrottle::kHold);
    EXPECT_LE(throttle.HeldUntil("192.0.2.8", now), now) << "another address is not held";
    now += LoginThrottle::kHold;
    // The end of the hold is inclusive: at exactly that time the address is free again, though its
    // failures are still remembered.
    EXPECT_LE(throttle.HeldUntil("192.0.2.7", now), now);
    throttle.Failed("192.0.2.7", now);
    EXPECT_EQ(throttle.HeldUntil("192.0.2.7", now), now + LoginThrottle::kHold);
    // A minute without a failure and the address starts afresh.
    now += LoginThrottle::kMemory + milliseconds(1);
    throttle.Failed("192.0.2.7", now);
    EXPECT_LE(throttle.HeldUntil("192.0.2.7", now), now);
}

TEST(LoginThrottle, SaysAFailureOnceASecondPerAddressWithTheUnsaidCount) {
    LoginThrottle throttle;
    struct Step {
        int atMs;
        const char* address;
        bool say;
        int unsaid;
    };
    // "a" is said at 0, silent at 10 and 999, and said again at exactly 1000 with those 2, which
    // restarts its count. "b" at 20 has a count of its own.
    for (const Step& s : {Step{0, "a", true, 0}, Step{10, "a", false, 1}, Step{20, "b", true, 0},
                          Step{999, "a", false, 2}, Step{1000, "a", true, 2},
                          Step{1500, "a", false, 1}, Step{5000, "a", true, 1}}) {
        const auto failure = throttle.Failed(s.address, kStart + milliseconds(s.atMs));
        EXPECT_EQ(failure.say, s.say) << s.atMs;
        EXPECT_EQ(failure.unsaid, s.unsaid) << s.atMs;
    }
}

TEST(LoginThrottle, ManyAddressesAreForgottenQuietestFirst) {
    LoginThrottle throttle;
    Clock::time_point now = kStart;
    for (int i = 0; i < LoginThrottle::kFreeFailures; ++i) {
        throttle.Failed("first", now);
    }
    for (std::size_t i = 0; i < LoginThrottle::kAddresses; ++i) {
        now += milliseconds(1);
        throttle.Failed("addr" + std::to_string(i), now);
    }
    // Asked as of kStart, when the hold on "first" would still be running, so only its being
    // forgotten can pass here, not elapsed time.
    EXPECT_LE(throttle.HeldUntil("first", kStart), kStart) << "forgotten to make room";
}

}  // namespace
}  // namespace korvel::nut
