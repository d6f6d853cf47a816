// The boot's id, by which a restart is told from a new boot: read as the kernel gives it,
// and a file that cannot be read said so (a sandbox hiding /proc/sys), never taken as an id.

#include "platform/boot_clock.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/temp_dir.h"

namespace korvel {
namespace {

TEST(BootClockId, TheKernelsIdOrWhyNot) {
    const Expected<std::string> id = BootClock::Id();
    ASSERT_TRUE(id) << id.Error().Describe();
    EXPECT_EQ(id->size(), 36u) << *id;

    test::TempDir dir;
    const auto empty = dir.Path() / "empty";
    std::ofstream(empty).close();
    for (const std::string& file : {(dir.Path() / "none").string(), empty.string()}) {
        const Expected<std::string> unread = BootClock::Id(file.c_str());
        ASSERT_FALSE(unread) << file;
        EXPECT_EQ(unread.Error().reason, "cannot read " + file);
    }
}

}  // namespace
}  // namespace korvel
