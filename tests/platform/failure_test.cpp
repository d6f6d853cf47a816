/*
 * Checks Failure, which is true when it has a reason and adds the system's error text to it, and
 * Expected, which holds either a value or a Failure and is true for a value.
 */
#include "platform/failure.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>

#include "platform/expected.h"

namespace korvel {
namespace {

// sd-bus answers -errno, the C library errno itself: both name the same error.
TEST(Failure, SaysTheSystemsWordsForEitherSignOfErrno) {
    for (const int error : {ENOENT, -ENOENT}) {
        const Failure failure = Failure::OfErrno("no system bus", error);
        EXPECT_TRUE(failure);
        EXPECT_EQ(failure.systemError, ENOENT);
        EXPECT_EQ(failure.Describe(), "no system bus: No such file or directory");
    }
    EXPECT_EQ((Failure{.reason = "no udev daemon"}).Describe(), "no udev daemon");
    EXPECT_FALSE(Failure{}) << "no reason, no failure";
}

TEST(Expected, HoldsAMoveOnlyValueOrTheFailure) {
    Expected<std::unique_ptr<int>> value = std::make_unique<int>(7);
    ASSERT_TRUE(value);
    // A unique_ptr cannot be copied, so this compiles only because the value can be moved out of
    // Expected.
    const std::unique_ptr<int> taken = std::move(*value);
    EXPECT_EQ(*taken, 7);

    const Expected<std::unique_ptr<int>> failed = Failure{.reason = "none"};
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.Error().reason, "none");
}

}  // namespace
}  // namespace korvel
