#include "app/front_options.h"

#include <gtest/gtest.h>

#include <vector>

namespace korvel {
namespace {

std::optional<FrontOptions> Parse(std::vector<std::string> args, FrontOptions::Accepts accepts,
                                  std::string* error) {
    args.insert(args.begin(), "front");
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    return FrontOptions::Parse(static_cast<int>(args.size()), argv.data(), accepts, error);
}

TEST(FrontOptions, ReadsTheCommonOptions) {
    std::string error;
    const auto o = Parse({"--port", "12", "--port-dir", "/p", "--simulate", "--scenario",
                          "power-cut", "--dry-run-poweroff", "--debug"},
                         {.port = true, .headless = false}, &error);
    ASSERT_TRUE(o.has_value()) << error;
    EXPECT_EQ(o->port, 12);
    EXPECT_EQ(o->portDir, "/p");
    EXPECT_TRUE(o->simulate);
    EXPECT_EQ(o->scenario, "power-cut");
    EXPECT_TRUE(o->dryRun);
    EXPECT_TRUE(o->debug);
    EXPECT_FALSE(o->headless);
}

TEST(FrontOptions, RefusesWhatTheFrontDoesNotTake) {
    for (const auto& [args, accepts] :
         std::vector<std::pair<std::vector<std::string>, FrontOptions::Accepts>>{
             {{"--headless"}, {.port = true, .headless = false}},
             {{"--port", "3"}, {.port = false, .headless = true}},
             {{"--port", "257"}, {.port = true, .headless = false}},
             {{"--port", "3x"}, {.port = true, .headless = false}},
             {{"--scenario"}, {.port = true, .headless = true}},
             {{"stray"}, {.port = true, .headless = true}}}) {
        std::string error;
        EXPECT_FALSE(Parse(args, accepts, &error).has_value()) << args[0];
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
}

}  // namespace
}  // namespace korvel
