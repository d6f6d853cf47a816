#include "platform/settings_store.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "tests/support/temp_dir.h"

namespace korvel {
namespace {

TEST(SettingsStore, KeepsNamedValuesAcrossInstances) {
    test::TempDir dir;
    EXPECT_FALSE(SettingsStore(dir.Path() / "state").Read("VALUE").has_value());
    SettingsStore store(dir.Path() / "state");
    ASSERT_TRUE(store.Write("VALUE", 7));
    ASSERT_TRUE(store.Write("LowCapacity", 20));
    ASSERT_TRUE(store.Write("VALUE", -3));
    SettingsStore again(dir.Path() / "state");
    EXPECT_EQ(again.Read("VALUE"), -3);
    EXPECT_EQ(again.Read("LowCapacity"), 20);
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "state" / "settings.new"));
}

TEST(SettingsStore, DamagedLinesAreIgnored) {
    test::TempDir dir;
    std::ofstream(dir.Path() / "settings") << "VALUE=abc\nLowCapacity=12\ngarbage\n=5\nVALUE=9x\n";
    SettingsStore store(dir.Path());
    EXPECT_FALSE(store.Read("VALUE").has_value());
    EXPECT_EQ(store.Read("LowCapacity"), 12);
    EXPECT_FALSE(store.Write("BAD=NAME", 1));
    EXPECT_FALSE(store.Write("", 1));
}

TEST(SettingsStore, UnwritableDirectoryFailsWithoutHarm) {
    test::TempDir dir;
    std::ofstream(dir.Path() / "file") << "x";
    SettingsStore store(dir.Path() / "file" / "sub");
    EXPECT_FALSE(store.Write("VALUE", 1));
}

TEST(SettingsStore, DirectoryComesFromTheEnvironment) {
    ::setenv("KORVEL_STATE_DIR", "/somewhere/state", 1);
    EXPECT_EQ(SettingsStore::DefaultDirectory(), "/somewhere/state");
    ::unsetenv("KORVEL_STATE_DIR");
}

}  // namespace
}  // namespace korvel
