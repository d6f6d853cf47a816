// The RTC's wake alarm written as the kernel takes it: the alarm set before taken off
// first (the kernel refuses a new one over it), and a path that cannot be written said.

#include "platform/rtc_wake_alarm.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/support/temp_dir.h"

namespace korvel {
namespace {

TEST(RtcWakeAlarm, TakesTheOldAlarmOffThenSetsTheNew) {
    test::TempDir dir;
    // A pipe stands in for the sysfs file: it shows each write, where a file keeps the last.
    const std::filesystem::path path = dir.Path() / "wakealarm";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // Held open for reading and writing, the pipe never blocks an open nor ends between
    // the two writes.
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    // Each write opens the file anew, as sysfs wants: the reader sees both in turn.
    const Failure failure = RtcWakeAlarm(path).Set(1797431700);
    EXPECT_FALSE(failure) << failure.Describe();
    char buffer[64];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(n)), "0\n1797431700\n");
}

TEST(RtcWakeAlarm, APathThatCannotBeWrittenIsSaidWithIt) {
    test::TempDir dir;
    const std::filesystem::path missing = dir.Path() / "rtc0" / "wakealarm";
    const Failure failure = RtcWakeAlarm(missing).Set(1797431700);
    ASSERT_TRUE(failure);
    EXPECT_NE(failure.Describe().find(missing.string()), std::string::npos) << failure.Describe();
}

}  // namespace
}  // namespace korvel
