// Wrong names and passwords, on made-up times: what is said and when an address's next
// attempt may be answered.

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

// A flood from many addresses is one line a minute across them all, with the count of
// failures and addresses it did not say; what no later failure carries is said when due.
TEST(LoginThrottle, SaysAFailureOnceAMinuteAcrossAddressesWithTheUnsaidCounts) {
    LoginThrottle throttle;
    struct Step {
        int atS;
        const char* address;
        bool say;
        int unsaid;
        std::size_t from;
    };
    for (const Step& s :
         {Step{0, "a", true, 0, 0}, Step{1, "a", false, 0, 0}, Step{2, "b", false, 0, 0},
          Step{30, "c", false, 0, 0}, Step{59, "a", false, 0, 0}, Step{60, "d", true, 4, 3},
          Step{61, "d", false, 0, 0}}) {
        const auto failure = throttle.Failed(s.address, kStart + std::chrono::seconds(s.atS));
        EXPECT_EQ(failure.say, s.say) << s.atS;
        EXPECT_EQ(failure.unsaid.failures, s.unsaid) << s.atS;
        EXPECT_EQ(failure.unsaid.addresses, s.from) << s.atS;
    }
    EXPECT_EQ(throttle.NextDue(), kStart + std::chrono::seconds(120));
    EXPECT_FALSE(throttle.Due(kStart + std::chrono::seconds(119)));
    const auto due = throttle.Due(kStart + std::chrono::seconds(120));
    ASSERT_TRUE(due);
    EXPECT_EQ(due->failures, 1);
    EXPECT_EQ(due->addresses, 1u);
    EXPECT_FALSE(throttle.NextDue()) << "nothing left unsaid";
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
