/*
 * Feeds argument lists to FrontOptions::Parse and checks either the options that come back or the
 * exact message of the refusal. The local Parse builds the argument array and turns the result
 * into an optional plus an error text. Each test passes an Accepts value saying which groups of
 * options the front takes, so the same word can be valid in one call and a bad option in another.
 * Fields left out of that value keep their defaults.
 */
#include "app/front_options.h"

#include <gtest/gtest.h>

#include <vector>

namespace korvel {
namespace {

// The options, or nothing with `error` set.
std::optional<FrontOptions> Parse(std::vector<std::string> args, FrontOptions::Accepts accepts,
                                  std::string* error) {
    // Done before the loop collects pointers, since the insertion moves the strings. Parse expects
    // the program's name in first place, so the words under test start at index 1.
    args.insert(args.begin(), "front");
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    Expected<FrontOptions> parsed =
        FrontOptions::Parse(static_cast<int>(args.size()), argv.data(), accepts);
    if (!parsed) {
        *error = parsed.Error().Describe();
        // `error` is written on this path alone; a successful parse leaves it as it was.
        return std::nullopt;
    }
    // Moves the options out of `parsed`, which is about to go out of scope, instead of copying
    // their strings and lists.
    return std::move(*parsed);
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
    // The refusals differ in kind: an option this front does not accept (--headless, then --port),
    // a number out of range (257), a number with text after it (3x), an option without its
    // argument, and a word that is no option.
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
        // The message has to fit on one line.
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
}

TEST(FrontOptions, ReadsTheNetworkAndHookOptionsOfTheMonitors) {
    std::string error;
    // --nut-listen may be repeated and its values are kept in the order given. 0 for --host-sync
    // and 3600 for --on-event-timeout are the ends of their ranges and must be accepted.
    const auto o =
        Parse({"--nut-listen", "127.0.0.1", "--nut-listen", "[::1]:3494", "--host-sync", "0",
               "--on-event", "/usr/local/bin/on-power", "--on-event-timeout", "3600"},
              {.network = true}, &error);
    ASSERT_TRUE(o.has_value()) << error;
    EXPECT_EQ(o->nutListen, (std::vector<std::string>{"127.0.0.1", "[::1]:3494"}));
    EXPECT_EQ(o->hostSyncSeconds, 0);
    EXPECT_EQ(o->onEvent, "/usr/local/bin/on-power");
    EXPECT_EQ(o->onEventTimeoutSeconds, 3600);
    // With no arguments at all the timeout is its default, 30 seconds.
    EXPECT_EQ(Parse({}, {.network = true}, &error)->onEventTimeoutSeconds, 30);
}

TEST(FrontOptions, RefusesBadValuesUnknownOptionsAndMissingArgumentsSayingWhich) {
    // Most of the numbers lie one step outside their range: 0 where 1 is the least, 3601 above
    // 3600, 1441 above 1440. "-1" after --host-sync is read as its value and refused as out of
    // range, not taken for another option.
    for (const auto& [args, message] :
         std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"--on-event-timeout", "0"},
              "--on-event-timeout takes seconds from 1 to 3600, not \"0\""},
             {{"--on-event-timeout", "30s"},
              "--on-event-timeout takes seconds from 1 to 3600, not \"30s\""},
             {{"--host-sync", "3601"}, "--host-sync takes seconds from 0 to 3600, not \"3601\""},
             {{"--host-sync", "-1"}, "--host-sync takes seconds from 0 to 3600, not \"-1\""},
             {{"--wake-minutes", "1441"},
              "--wake-minutes takes minutes from 0 (never) to 1440, not \"1441\""},
             {{"--history-max-mb", "0"},
              "--history-max-mb takes megabytes from 1 to 1048576, not \"0\""},
             {{"--port-dir"}, "missing argument for --port-dir"},
             {{"--host-sync"}, "missing argument for --host-sync"},
             {{"--no-such-option"}, "bad option: --no-such-option"},
             {{"--on-event", "/bin/true"}, "bad option: --on-event"}}) {
        std::string error;
        // The row with --on-event is parsed by a front without the network options. There a known
        // option gets the same "bad option" answer as --no-such-option.
        const bool network = args[0] != "--on-event";
        EXPECT_FALSE(Parse(args, {.network = network}, &error).has_value()) << args[0];
        EXPECT_EQ(error, message);
    }
}

TEST(FrontOptions, ADrillAndANewPackAreAskedForAloneAndFsdOnlyWithTheDrill) {
    // Every row is parsed with the history options accepted, so what is refused is the combination
    // or the value, not the option as such. With "--new-pack A --drill" the message expected is
    // the one about --new-pack, not the one about --drill.
    for (const auto& [args, message] :
         std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"--drill", "--events"},
              "--drill is asked for alone, not with --history, --events or --health"},
             {{"--health", "--history"},
              "--history, --events and --health are asked for one at a time"},
             {{"--csv"},
              "--since, --until, --csv and --json go with --history, --events or "
              "--health"},
             {{"--send-fsd"}, "--send-fsd goes with --drill"},
             {{"--new-pack", "C"}, "--new-pack takes A or B, not \"C\""},
             {{"--new-pack", "A", "--drill"}, "--new-pack is asked for alone"}}) {
        std::string error;
        EXPECT_FALSE(Parse(args, {.history = true}, &error).has_value()) << args[0];
        EXPECT_EQ(error, message);
    }
    std::string error;
    // The pair that is allowed: --send-fsd was refused alone above and passes next to --drill.
    const auto drill = Parse({"--drill", "--send-fsd"}, {.history = true}, &error);
    ASSERT_TRUE(drill) << error;
    EXPECT_TRUE(drill->drill && drill->sendFsd);
    const auto pack = Parse({"--new-pack", "B"}, {.history = true}, &error);
    ASSERT_TRUE(pack) << error;
    EXPECT_EQ(pack->newPack, "B");
    // The counterpart of the lone --csv above: --since and --json are accepted once --health says
    // what they apply to.
    const auto health = Parse({"--health", "--since", "1y", "--json"}, {.history = true}, &error);
    ASSERT_TRUE(health) << error;
    EXPECT_TRUE(health->health && health->json);
}

}  // namespace
}  // namespace korvel
