#include "platform/small_file.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/temp_dir.h"

namespace korvel {
namespace {

TEST(SmallFile, ReadsUpToItsLimitAndSaysWhyNot) {
    test::TempDir dir;
    const auto file = dir.Path() / "settings";
    std::ofstream(file) << "first line\nsecond\n";
    ASSERT_TRUE(SmallFile::Read(file));
    EXPECT_EQ(*SmallFile::Read(file), "first line\nsecond\n");
    EXPECT_EQ(*SmallFile::Read(file, 5), "first") << "a file past its bound is not read whole";
    EXPECT_EQ(*SmallFile::FirstLine(file), "first line");
    std::ofstream(dir.Path() / "empty");
    EXPECT_EQ(*SmallFile::FirstLine(dir.Path() / "empty"), "");

    const auto missing = SmallFile::Read(dir.Path() / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.Error().systemError, ENOENT);
    EXPECT_EQ(missing.Error().reason, "cannot open " + (dir.Path() / "missing").string());
    const auto folder = SmallFile::Read(dir.Path());
    ASSERT_FALSE(folder) << "a folder opens but does not read";
    EXPECT_EQ(folder.Error().systemError, EISDIR);
}

TEST(SmallFile, WordsAndLinesSplitAsTheStreamsDid) {
    using Words = std::vector<std::string>;
    for (const auto& [text, words] : std::vector<std::pair<std::string, Words>>{
             {"", {}},
             {" \t\n", {}},
             {"tty1", {"tty1"}},
             {"  ttyS0 tty1\n", {"ttyS0", "tty1"}},
             {"a\tb\r\nc", {"a", "b", "c"}},
         }) {
        EXPECT_EQ(SmallFile::Words(text), words) << '"' << text << '"';
    }
    using Lines = std::vector<std::string_view>;
    for (const auto& [text, lines] : std::vector<std::pair<std::string, Lines>>{
             {"", {}},
             {"one", {"one"}},
             {"one\n", {"one"}},
             {"one\n\nthree\n", {"one", "", "three"}},
             {"\n", {""}},
         }) {
        EXPECT_EQ(SmallFile::Lines(text), lines) << '"' << text << '"';
    }
}

}  // namespace
}  // namespace korvel
