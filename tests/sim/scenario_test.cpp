/*
 * The tests drive the scenario parser and its clocked playback. Text reaches it through Parse, or
 * through Load, which takes a built-in name or a file path, and a good result hands out its
 * commands through Due as time passes. A second, parameterised suite writes something unfit at a
 * path, loads it, and checks that the refusal names its cause briefly and in plain printable
 * characters. Each test that touches the disk works in a temporary folder of its own.
 */
#include "sim/scenario.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "tests/support/temp_dir.h"

namespace korvel::sim {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The steps are given as 20, 5 and 5.5 seconds, so the text order differs from the time order and
// Due has to go by time. The comment and the blank line must add no step.
TEST(Scenario, StepsRunOnceInTimeOrder) {
    auto scenario = Scenario::Parse("# comment\n\n20 dc on\n 5 dc off\n5.5 pack A out\n");
    ASSERT_TRUE(scenario) << scenario.Error().Describe();
    EXPECT_TRUE(scenario->Due(seconds(4)).empty());
    // The bound is inclusive: at exactly 5.5 s the 5.5 s step is due, together with the 5 s step
    // that the call at 4 s left waiting.
    EXPECT_EQ(scenario->Due(milliseconds(5500)),
              (std::vector<std::string>{"dc off", "pack A out"}));
    // Due hands a step out once, so nothing is left between 5.5 s and 10 s, and the step at 20 s
    // is still to come.
    EXPECT_TRUE(scenario->Due(seconds(10)).empty());
    EXPECT_EQ(scenario->Due(seconds(100)), std::vector<std::string>{"dc on"});
}

TEST(Scenario, BadLinesAreReportedWithTheirNumber) {
    // In turn: a command without a time, a time without a command, a negative time, and a time
    // with a letter stuck to it after a good first line.
    for (const char* text : {"dc off\n", "5\n", "-1 dc off\n", "1 dc on\n5x dc off\n"}) {
        const auto scenario = Scenario::Parse(text);
        ASSERT_FALSE(scenario) << text;
        // Searching backwards from position 0 can match only at the start, so a result of 0 means
        // the reason begins with "line ".
        EXPECT_EQ(scenario.Error().reason.rfind("line ", 0), 0u) << scenario.Error().reason;
    }
}

TEST(Scenario, EveryBuiltinParses) {
    for (auto name : Scenario::BuiltinNames()) {
        const auto scenario = Scenario::Load(std::string(name));
        EXPECT_TRUE(scenario) << name << ": " << scenario.Error().Describe();
    }
}

TEST(Scenario, LoadsAFile) {
    test::TempDir dir;
    const auto path = dir.Path() / "cut.scn";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before Load opens it.
    std::ofstream(path) << "3 dc off\n";
    auto scenario = Scenario::Load(path.string());
    ASSERT_TRUE(scenario) << scenario.Error().Describe();
    ASSERT_EQ(scenario->Steps().size(), 1u);
    EXPECT_EQ(scenario->Steps()[0].at, seconds(3));
    EXPECT_FALSE(Scenario::Load((dir.Path() / "missing").string()));
}

// One case: `make` puts something at the path it is given, which need not be a file, and `reason`
// is a fragment the error must contain.
struct BadScenarioFile {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
    const char* reason;  // in the message
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// struct. Without it a failing case would be shown as raw bytes.
void PrintTo(const BadScenarioFile& c, std::ostream* os) {
    *os << c.name;
}

class BadScenarioFiles : public testing::TestWithParam<BadScenarioFile> {};

TEST_P(BadScenarioFiles, AreRefusedAtLoadWithAShortPrintableReason) {
    test::TempDir dir;
    const auto path = dir.Path() / "story.scn";
    GetParam().make(path);
    const auto scenario = Scenario::Load(path.string());
    ASSERT_FALSE(scenario);
    const std::string error = scenario.Error().Describe();
    EXPECT_NE(error.find(GetParam().reason), std::string::npos) << error;
    // The inputs hold lines of up to 5002 bytes, and one byte written as \xFE takes four
    // characters, so the message can stay this short only by cutting what it quotes.
    EXPECT_LT(error.size(), 300u) << error;
    // Accepts 0x20 to 0x7E. Bytes from 0x80 up fail whether char is signed (negative, below 0x20)
    // or unsigned (above 0x7E).
    EXPECT_TRUE(
        std::all_of(error.begin(), error.end(), [](char c) { return c >= 0x20 && c < 0x7F; }))
        << "nothing that a terminal would act on: " << error;
}

void Write(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The binary_bytes text needs its explicit length of 20, because a string built from the bare
// literal would end at the embedded zero byte. The fifo and the device link need a check of the
// file type before any read: opening a fifo that has no writer blocks, and /dev/zero never ends.
// The case names become test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Files, BadScenarioFiles,
    testing::Values(
        BadScenarioFile{"unknown_command",
                        [](const auto& p) { Write(p, "1 dc off\n10 frobnicate now\n"); },
                        "line 2: \"frobnicate now\": error"},
        BadScenarioFile{"bad_value", [](const auto& p) { Write(p, "5 set A capacity 900\n"); },
                        "line 1"},
        BadScenarioFile{"infinite_time", [](const auto& p) { Write(p, "inf dc off\n"); },
                        "line 1: expected"},
        BadScenarioFile{"not_a_number_time", [](const auto& p) { Write(p, "nan dc off\n"); },
                        "line 1: expected"},
        BadScenarioFile{"time_beyond_any_run", [](const auto& p) { Write(p, "1e300 dc off\n"); },
                        "line 1: expected"},
        BadScenarioFile{"overlong_line",
                        [](const auto& p) { Write(p, "1 dc off\n2 " + std::string(5000, 'x')); },
                        "line 2: longer than 1000 characters"},
        BadScenarioFile{
            "binary_bytes",
            [](const auto& p) { Write(p, std::string("1 dc off\x1b]0;pwned\x07\0\n", 20)); },
            "line 1: control bytes in \"1 dc off\\x1B]0;pwned"},
        BadScenarioFile{"long_line_of_high_bytes",
                        [](const auto& p) { Write(p, "1 dc off\n" + std::string(900, '\xff')); },
                        "line 2: expected"},
        BadScenarioFile{"unknown_command_of_high_bytes",
                        [](const auto& p) { Write(p, "1 " + std::string(900, '\xfe')); },
                        "line 1: \"\\xFE"},
        BadScenarioFile{"huge_file",
                        [](const auto& p) {
                            // 200000 lines of 10 bytes make 2000000 bytes, well over the limit of
                            // 1048576. They are all comments, so size is the one ground for
                            // refusal.
                            std::ofstream out(p);
                            for (int i = 0; i < 200000; ++i) {
                                out << "# padding\n";
                            }
                        },
                        "larger than 1048576 bytes"},
        BadScenarioFile{"directory", [](const auto& p) { std::filesystem::create_directory(p); },
                        "not a regular file"},
        BadScenarioFile{"fifo", [](const auto& p) { ::mkfifo(p.c_str(), 0600); },
                        "not a regular file"},
        BadScenarioFile{"link_to_a_device",
                        [](const auto& p) { std::filesystem::create_symlink("/dev/zero", p); },
                        "not a regular file"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvel::sim
