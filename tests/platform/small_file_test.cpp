/*
 * Checks reading a small file whole, up to a limit or by its first line, along with the errors for
 * paths that cannot be read. A second test covers splitting text into words and lines, which needs
 * no file.
 */
#include "platform/small_file.h"

#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>

#include "tests/support/temp_dir.h"

namespace korvel {
namespace {

TEST(SmallFile, ReadsUpToItsLimitAndSaysWhyNot) {
    test::TempDir dir;
    const auto file = dir.Path() / "settings";
    std::ofstream(file) << "first line\nsecond\n";
    // Asserted rather than expected, because the lines below dereference the result.
    ASSERT_TRUE(SmallFile::Read(file));
    EXPECT_EQ(*SmallFile::Read(file), "first line\nsecond\n");
    // Reaching the limit is not an error: the first five bytes come back as a normal result.
    EXPECT_EQ(*SmallFile::Read(file, 5), "first") << "a file past its bound is not read whole";
    EXPECT_EQ(*SmallFile::FirstLine(file), "first line");
    std::ofstream(dir.Path() / "empty");
    EXPECT_EQ(*SmallFile::FirstLine(dir.Path() / "empty"), "");

    const auto missing = SmallFile::Read(dir.Path() / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.Error().systemError, ENOENT);
    EXPECT_EQ(missing.Error().reason, "cannot open " + (dir.Path() / "missing").string());
    // Linux lets a folder be opened for reading and fails the read with EISDIR, so a successful
    // open alone does not prove there is a file.
    const auto folder = SmallFile::Read(dir.Path());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.Error().systemError, EISDIR);
    // A pipe in a file's place, with no writer: refused at once, not waited on.
    const auto fifo = dir.Path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto piped = SmallFile::Read(fifo);
    ASSERT_FALSE(piped);
    EXPECT_EQ(piped.Error().reason, fifo.string() + " is not a regular file");
}

TEST(SmallFile, WordsAndLinesSplitAsTheStreamsDid) {
    using Words = std::vector<std::string>;
    // Runs of blanks count as one separator, and the carriage return is a blank too, so "b\r\nc"
    // gives b and c.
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
    // A newline ends a line instead of separating two: "one\n" is one line, "\n" is one empty
    // line, and the empty line between two others is kept.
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
