#include "hooks/event_hooks.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/temp_dir.h"

namespace korvel::hooks {
namespace {

using std::chrono::milliseconds;

TEST(EventHooksEnvironment, NamesTheEventItsPackAndTheReadings) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    struct Case {
        LogEvent event;
        std::vector<std::string> expected;
    };
    EventReadings onDc;
    onDc.dcInput = true;
    onDc.capacity = {80, std::nullopt};
    const std::vector<Case> cases{
        {{.kind = EventKind::kPackOff,
          .text = "Battery B Off",
          .mark = 1,
          .readings = onDc,
          .pack = 1,
          .time = 1797429900},
         {"KORVEL_EVENT=pack-off", "KORVEL_MESSAGE=Battery B Off", "KORVEL_PACK=B", "KORVEL_DC=on",
          "KORVEL_CAPACITY_A=80", "KORVEL_CAPACITY_B=", "KORVEL_TIME=2026-12-16T14:05:00"}},
        {{.kind = EventKind::kModuleLost, .text = "Korvel module not answering", .time = 0},
         {"KORVEL_EVENT=module-lost", "KORVEL_MESSAGE=Korvel module not answering",
          "KORVEL_PACK=", "KORVEL_DC=", "KORVEL_CAPACITY_A=", "KORVEL_CAPACITY_B=",
          "KORVEL_TIME=1970-01-01T00:00:00"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EventHooks::Environment(c.event), c.expected) << c.event.text;
    }
}

TEST(EventHooksProgram, OnlyAnExecutableFileNoOtherUserMayChangeIsRun) {
    test::TempDir dir;
    const auto file = [&](const char* name, mode_t mode) {
        const auto path = dir.Path() / name;
        std::ofstream(path) << "#!/bin/sh\n";
        ::chmod(path.c_str(), mode);
        return path.string();
    };
    const std::string good = file("good", 0755);
    struct Case {
        std::string program;
        std::string problem;  // empty: none
    };
    const std::vector<Case> cases{
        {good, ""},
        {"hook.sh", "hook.sh: not an absolute path"},
        {"", ": not an absolute path"},
        {(dir.Path() / "missing").string(),
         (dir.Path() / "missing").string() + ": No such file or directory"},
        {dir.Path().string(), dir.Path().string() + ": not an executable file"},
        {file("plain", 0644), (dir.Path() / "plain").string() + ": not an executable file"},
        {file("group", 0775), (dir.Path() / "group").string() + ": other users can change it"},
        {file("world", 0757), (dir.Path() / "world").string() + ": other users can change it"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EventHooks::ProgramProblem(c.program).value_or(""), c.problem) << c.program;
    }
}

class EventHooksTest : public testing::Test {
protected:
    EventHooksTest() {
        std::ofstream(m_program) << "#!/bin/sh\n"
                                    "dir=$(dirname \"$0\")\n"
                                    "echo \"$KORVEL_EVENT\" >> \"$dir/runs\"\n"
                                    "printf '%s' \"$KORVEL_MESSAGE\" > \"$dir/message\"\n"
                                    "[ \"$KORVEL_EVENT\" = shutdown ] && sleep 0.3\n"
                                    "echo done >> \"$dir/done\"\n";
        ::chmod(m_program.c_str(), 0700);
        m_log.AddListener([this](const LogEvent& event) { m_hooks.OnEvent(event); });
    }

    std::string Read(const char* name) const {
        std::ifstream in(m_dir.Path() / name);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Until the log holds `lines` lines, at most ten seconds.
    bool LogReaches(std::size_t lines) const {
        for (int i = 0; i < 1000 && m_log.History().size() < lines; ++i) {
            std::this_thread::sleep_for(milliseconds(10));
        }
        return m_log.History().size() >= lines;
    }

    test::TempDir m_dir;
    std::filesystem::path m_program = m_dir.Path() / "hook";
    CSysLog m_log{[] { return std::time_t{0}; }};
    EventHooks m_hooks{m_program.string(), {}, m_log};
};

// Text from the module or the network can hold anything: it reaches the hook as it was
// logged, and runs nothing. The line that says how the hook ended runs no hook itself.
TEST_F(EventHooksTest, LoggedTextReachesTheHookUnchangedAndItsReportRunsNoHook) {
    const std::string text =
        "Battery A Temperature is over 60C\n\"quoted\" 'single' $(touch pwned) `touch pwned`\n";
    m_log.Write({.kind = EventKind::kAlarm, .text = text, .mark = 0});
    ASSERT_TRUE(LogReaches(2));
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(Read("runs"), "alarm\n");
    EXPECT_EQ(Read("message"), text);
    EXPECT_FALSE(std::filesystem::exists(m_dir.Path() / "pwned"));
    EXPECT_FALSE(std::filesystem::exists("pwned"));
    const std::string report = m_log.History()[1].line;
    EXPECT_NE(report.find("Event hook for alarm ended with status 0"), std::string::npos) << report;
    EXPECT_EQ(m_log.History().size(), 2u);
}

TEST_F(EventHooksTest, ThePowerOffWaitsForTheShutdownHookToEnd) {
    EXPECT_TRUE(m_hooks.WaitForShutdownHook()) << "no shutdown event: nothing to wait for";
    m_log.Write({.kind = EventKind::kShutdown, .text = "Powering the computer off", .mark = 1});
    EXPECT_TRUE(m_hooks.WaitForShutdownHook());
    EXPECT_EQ(Read("done"), "done\n");
}

}  // namespace
}  // namespace korvel::hooks
