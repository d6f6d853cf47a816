// The ways of powering off beside logind, and the order they are tried in, with programs
// written into a temporary folder standing in for systemctl and wall.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <deque>
#include <fstream>
#include <sstream>

#include "platform/command_power_off.h"
#include "platform/power_off_chain.h"
#include "platform/program_run.h"
#include "platform/wall_warning.h"
#include "tests/support/temp_dir.h"

namespace korvel {
namespace {

using std::chrono::milliseconds;

class ProgramsInAFolder : public testing::Test {
protected:
    // A shell script `name` with `body`, executable.
    std::string Script(const std::string& name, const std::string& body) {
        const auto path = m_dir.Path() / name;
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        ::chmod(path.c_str(), 0755);
        return path.string();
    }
    std::string Read(const std::string& name) const {
        std::ifstream in(m_dir.Path() / name);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    test::TempDir m_dir;
};

TEST_F(ProgramsInAFolder, CommandPowerOffSaysHowTheProgramEnded) {
    struct Case {
        const char* body;
        milliseconds limit;
        bool accepted;
        std::string reason;
    };
    const Case cases[] = {
        {"exit 0", milliseconds(5000), true, ""},
        {"echo 'Access denied' >&2; echo 'second line' >&2; exit 1", milliseconds(5000), false,
         "ended with status 1: Access denied"},
        {"kill -9 $$", milliseconds(5000), false, "ended by signal 9"},
        {"exec sleep 30", milliseconds(300), false, "did not end in time and was killed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        CommandPowerOff way("systemctl poweroff", {Script("systemctl", c.body), "poweroff"},
                            c.limit);
        const PowerOffAnswer answer = way.Request();
        EXPECT_EQ(answer.accepted, c.accepted);
        EXPECT_EQ(answer.way, "systemctl poweroff");
        EXPECT_EQ(answer.reason, c.reason);
    }
    const PowerOffAnswer missing =
        CommandPowerOff("systemctl poweroff", {(m_dir.Path() / "none").string()}).Request();
    EXPECT_FALSE(missing.accepted);
    EXPECT_EQ(missing.reason, "could not start: No such file or directory");
}

TEST_F(ProgramsInAFolder, ProgramGetsItsInputAndItsArguments) {
    const std::string copy = Script("copy", "cat > \"$1\"");
    const ProgramOutcome outcome =
        RunProgram({copy, (m_dir.Path() / "out").string()}, "the message\n", milliseconds(5000));
    EXPECT_TRUE(outcome.Succeeded()) << outcome.Describe();
    EXPECT_EQ(Read("out"), "the message\n");
}

// Under systemd the monitor's environment names its notify socket and watchdog: a child
// (`systemctl poweroff`, wall) that inherited them would speak to systemd for the monitor,
// which systemd refuses with a warning in the journal. The rest of the environment stays.
TEST_F(ProgramsInAFolder, ProgramGetsTheEnvironmentButNotTheServiceManagersSocket) {
    ::setenv("NOTIFY_SOCKET", "/run/systemd/notify", 1);
    ::setenv("WATCHDOG_USEC", "30000000", 1);
    ::setenv("KORVEL_TEST_KEPT", "kept", 1);
    const std::string show =
        Script("show",
               "echo \"${NOTIFY_SOCKET-unset} ${WATCHDOG_USEC-unset} $KORVEL_TEST_KEPT\" > \"$1\"");
    const ProgramOutcome outcome =
        RunProgram({show, (m_dir.Path() / "out").string()}, "", milliseconds(5000));
    ::unsetenv("NOTIFY_SOCKET");
    ::unsetenv("WATCHDOG_USEC");
    ::unsetenv("KORVEL_TEST_KEPT");
    EXPECT_TRUE(outcome.Succeeded()) << outcome.Describe();
    EXPECT_EQ(Read("out"), "unset unset kept\n");
}

// A program that ends without reading its input (a wall that fails at once) leaves the
// message's pipe without a reader: the write fails and the monitor goes on, rather than
// ending by SIGPIPE (which the programs set aside, but a library function must not rely on).
TEST(WriteWithoutSigpipe, WriteToAPipeWithoutReaderFailsAndLeavesNoSignal) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    EXPECT_FALSE(WriteWithoutSigpipe(fds[1], "the message\n"));
    EXPECT_EQ(errno, EPIPE);
    sigset_t pending;
    ::sigpending(&pending);
    EXPECT_EQ(::sigismember(&pending, SIGPIPE), 0) << "the raised signal was taken back";
    ::close(fds[1]);

    ASSERT_EQ(::pipe(fds), 0);
    EXPECT_TRUE(WriteWithoutSigpipe(fds[1], "the message\n"));
    ::close(fds[0]);
    ::close(fds[1]);
}

// Each way answers in turn; the chain stops at the first that takes the request and keeps
// what the others said.
class ScriptedWay final : public PowerOff {
public:
    explicit ScriptedWay(std::deque<PowerOffAnswer> answers) : m_answers(std::move(answers)) {}
    PowerOffAnswer Request() override {
        ++requests;
        PowerOffAnswer answer = m_answers.front();
        m_answers.pop_front();
        return answer;
    }
    int requests = 0;

private:
    std::deque<PowerOffAnswer> m_answers;
};

TEST(PowerOffChainTest, TriesEachWayInOrderUntilOneTakesIt) {
    ScriptedWay logind({PowerOffAnswer::Refused("logind", "CanPowerOff answers \"no\""),
                        PowerOffAnswer::Refused("logind", "CanPowerOff answers \"no\""),
                        PowerOffAnswer::Taken("logind")});
    ScriptedWay systemctl({PowerOffAnswer::Refused("systemctl poweroff", "ended with status 1"),
                           PowerOffAnswer::Taken("systemctl poweroff")});
    ScriptedWay signal(
        {PowerOffAnswer::Refused("SIGRTMIN+4 to systemd", "process 1 is not systemd")});
    PowerOffChain chain({&logind, &systemctl, &signal});

    const PowerOffAnswer first = chain.Request();
    EXPECT_FALSE(first.accepted);
    EXPECT_EQ(first.reason,
              "logind: CanPowerOff answers \"no\"; systemctl poweroff: ended with status 1; "
              "SIGRTMIN+4 to systemd: process 1 is not systemd");

    const PowerOffAnswer second = chain.Request();
    EXPECT_TRUE(second.accepted);
    EXPECT_EQ(second.way, "systemctl poweroff");
    EXPECT_EQ(second.reason, "logind: CanPowerOff answers \"no\"");
    EXPECT_EQ(signal.requests, 1) << "no way after the one that took it";

    const PowerOffAnswer third = chain.Request();
    EXPECT_TRUE(third.accepted);
    EXPECT_EQ(third.way, "logind");
    EXPECT_EQ(third.reason, "");
    EXPECT_EQ(systemctl.requests, 2);
}

// Without logind the system's wall tells the terminals; without either, the warning says
// why no terminal heard it.
TEST_F(ProgramsInAFolder, WallWithoutLogindFallsBackToTheWallProgram) {
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    WallWarning wall(Script("wall", "cat > \"$(dirname \"$0\")/heard\""));
    EXPECT_FALSE(wall.Warn("Korvel monitor: the computer powers off", std::chrono::seconds(0)));
    EXPECT_EQ(Read("heard"), "Korvel monitor: the computer powers off\n");

    WallWarning broken(Script("broken-wall", "echo 'cannot write' >&2; exit 1"));
    const std::string problem = broken.Warn("text", std::chrono::seconds(0)).Describe();
    EXPECT_EQ(problem.rfind("logind: no system bus: ", 0), 0u) << problem;
    EXPECT_NE(problem.find("broken-wall: ended with status 1: cannot write"), std::string::npos)
        << problem;
}

}  // namespace
}  // namespace korvel
