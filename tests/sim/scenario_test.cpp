#include "sim/scenario.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/temp_dir.h"

namespace korvel::sim {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(Scenario, StepsRunOnceInTimeOrder) {
    std::string error;
    auto scenario = Scenario::Parse("# comment\n\n20 dc on\n 5 dc off\n5.5 pack A out\n", &error);
    ASSERT_TRUE(scenario.has_value()) << error;
    EXPECT_TRUE(scenario->Due(seconds(4)).empty());
    EXPECT_EQ(scenario->Due(milliseconds(5500)),
              (std::vector<std::string>{"dc off", "pack A out"}));
    EXPECT_TRUE(scenario->Due(seconds(10)).empty());
    EXPECT_EQ(scenario->Due(seconds(100)), std::vector<std::string>{"dc on"});
}

TEST(Scenario, BadLinesAreReportedWithTheirNumber) {
    for (const char* text : {"dc off\n", "5\n", "-1 dc off\n", "1 dc on\n5x dc off\n"}) {
        std::string error;
        EXPECT_FALSE(Scenario::Parse(text, &error).has_value()) << text;
        EXPECT_NE(error.find("line "), std::string::npos) << error;
    }
}

TEST(Scenario, EveryBuiltinParses) {
    for (auto name : Scenario::BuiltinNames()) {
        std::string error;
        EXPECT_TRUE(Scenario::Load(std::string(name), &error).has_value()) << name << ": " << error;
    }
}

TEST(Scenario, LoadsAFile) {
    test::TempDir dir;
    const auto path = dir.Path() / "cut.scn";
    std::ofstream(path) << "3 dc off\n";
    std::string error;
    auto scenario = Scenario::Load(path.string(), &error);
    ASSERT_TRUE(scenario.has_value()) << error;
    ASSERT_EQ(scenario->Steps().size(), 1u);
    EXPECT_EQ(scenario->Steps()[0].at, seconds(3));
    EXPECT_FALSE(Scenario::Load((dir.Path() / "missing").string(), &error).has_value());
}

}  // namespace
}  // namespace korvel::sim
