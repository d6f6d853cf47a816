/*
 * Passes GuardedMain bodies that return or throw and compares the status and the exact text on
 * stderr with what each case expects.
 */
#include "platform/guarded_main.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

namespace korvel {
namespace {

// Whatever a program's body throws is a line naming the program and status 1; what it
// returns passes through.
TEST(GuardedMain, AnExceptionIsALineAndStatusOneNeverAnAbort) {
    struct Case {
        std::function<int()> body;
        int status;
        std::string line;
    };
    // A body that returns keeps its status and prints nothing. The thrown int has no what() to
    // quote, so it gets a fixed text.
    const std::vector<Case> cases{
        {[] { return 3; }, 3, ""},
        {[]() -> int {
             throw std::filesystem::filesystem_error(
                 "cannot open", "/var/lib/x", std::make_error_code(std::errc::permission_denied));
         },
         1, "korvel-test: filesystem error: cannot open: Permission denied [/var/lib/x]\n"},
        {[]() -> int { throw std::runtime_error("out of luck"); }, 1, "korvel-test: out of luck\n"},
        {[]() -> int { throw 7; }, 1, "korvel-test: stopped by an unknown failure\n"},
    };
    for (const Case& c : cases) {
        // Capturing starts afresh for each case and ends when the text is fetched, so no case sees
        // another's output.
        testing::internal::CaptureStderr();
        EXPECT_EQ(GuardedMain("korvel-test", c.body), c.status);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    }
}

}  // namespace
}  // namespace korvel
