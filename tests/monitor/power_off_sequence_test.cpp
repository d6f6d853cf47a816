// Between the decision and the power-off, on the virtual clock: the network clients told
// and waited for within the host sync time, the last line and its hook, the history
// flushed last; a monitor that stops waits for nothing.

#include "monitor/power_off_sequence.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/virtual_clock.h"

namespace korvel {
namespace {

using namespace std::chrono_literals;

class PowerOffSequenceTest : public testing::Test {
protected:
    // A NUT server whose clients stay logged in for `stay` after the sequence starts.
    PowerOffSequence::Parts WithClients(int clients, Clock::duration stay) {
        PowerOffSequence::Parts parts = Without();
        parts.raiseForcedShutdown = [this] { m_steps.push_back("fsd"); };
        parts.loggedInClients = [this, clients, stay] {
            return m_clock.Now() - m_start < stay ? clients : 0;
        };
        return parts;
    }

    PowerOffSequence::Parts Without() {
        return {.log = m_log,
                .clock = m_clock,
                .hostSync = 60s,
                .raiseForcedShutdown = {},
                .loggedInClients = {},
                .refusedClients = {},
                .waitForShutdownHook = {},
                .armWakeAlarm = {},
                .flushHistory = {},
                .readings = [] { return EventReadings{}; },
                .stopping = [this] { return m_clock.Now() - m_start >= m_stopAfter; }};
    }

    void Run(PowerOffSequence::Parts parts, PowerOffRule rule = PowerOffRule::kLowCapacity) {
        m_start = m_clock.Now();
        PowerOffSequence(std::move(parts)).Run(rule);
        m_took = m_clock.Now() - m_start;
    }

    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        for (const LogEntry& entry : m_log.History()) {
            lines.push_back(entry.line);
        }
        return lines;
    }

    VirtualClock m_clock;
    CSysLog m_log{[] { return std::time_t{0}; }};
    Clock::time_point m_start;
    Clock::duration m_stopAfter = Clock::duration::max();
    Clock::duration m_took{};
    std::vector<std::string> m_steps;
};

TEST_F(PowerOffSequenceTest, ClientsThatLogOutAreWaitedForUntilTheLastHasGone) {
    Run(WithClients(2, 7s));
    EXPECT_EQ(m_steps, std::vector<std::string>{"fsd"});
    EXPECT_GE(m_took, 7s);
    EXPECT_LT(m_took, 8s) << "not a moment more than the clients took";
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("Network clients told to shut down (FSD); 2 logged in, waiting up "
                            "to 60 s for them to log out"),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find("Every network client has logged out; powering off"), std::string::npos)
        << lines[1];
    EXPECT_NE(lines[2].find("Powering the computer off"), std::string::npos) << lines[2];
}

// A secondary whose login was refused cannot be waited for: it is named at the cut, with
// the server's answer, and the power-off does not wait on it.
TEST_F(PowerOffSequenceTest, ClientsRefusedALoginAreNamedAndNotWaitedFor) {
    PowerOffSequence::Parts parts = WithClients(0, 0s);
    parts.refusedClients = [] {
        return std::vector<std::string>{"192.0.2.7 (ERR ACCESS-DENIED)",
                                        "192.0.2.8 (ERR ACCESS-DENIED)"};
    };
    Run(std::move(parts));
    EXPECT_LT(m_took, 1s);
    const auto lines = Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find("0 logged in, waiting up to 60 s for them to log out; connected but "
                            "refused a login, not waited for: 192.0.2.7 (ERR ACCESS-DENIED), "
                            "192.0.2.8 (ERR ACCESS-DENIED)"),
              std::string::npos)
        << lines[0];
}

TEST_F(PowerOffSequenceTest, ClientsThatStayAreWaitedForTheHostSyncTimeAndNoLonger) {
    Run(WithClients(1, 1h));
    EXPECT_GE(m_took, 60s);
    EXPECT_LT(m_took, 61s);
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[1].find("1 network clients still logged in after 60 s; powering off"),
              std::string::npos)
        << lines[1];
}

TEST_F(PowerOffSequenceTest, AMonitorThatStopsWaitsNeitherForClientsNorForTheHook) {
    m_stopAfter = 5s;
    PowerOffSequence::Parts parts = WithClients(1, 1h);
    parts.waitForShutdownHook = [] { return false; };  // ended by the stop, not in time
    Run(std::move(parts));
    EXPECT_LT(m_took, 6s);
    for (const std::string& line : Lines()) {
        EXPECT_EQ(line.find("did not end in time"), std::string::npos) << line;
    }
}

// Without a NUT server: straight to the last line, whose hook is waited for before the
// history is flushed, so that the hook's own report reaches the disk too.
TEST_F(PowerOffSequenceTest, TheWakeAlarmThenTheLastLineThenItsHookThenTheHistory) {
    PowerOffSequence::Parts parts = WithClients(1, 3s);
    parts.armWakeAlarm = [this] {
        // Set once the clients are gone: its time counts from nearest the power-off.
        m_steps.push_back(m_clock.Now() - m_start >= 3s ? "alarm after the clients"
                                                        : "alarm too early");
        m_steps.push_back(std::to_string(m_log.History().size()) + " lines before it");
    };
    parts.waitForShutdownHook = [this] {
        m_steps.push_back("hook");
        return true;
    };
    parts.flushHistory = [this] { m_steps.push_back("flush"); };
    Run(std::move(parts));
    EXPECT_EQ(m_steps, (std::vector<std::string>{"fsd", "alarm after the clients",
                                                 "2 lines before it", "hook", "flush"}));
}

TEST_F(PowerOffSequenceTest, TheLastLineThenItsHookThenTheHistory) {
    PowerOffSequence::Parts parts = Without();
    parts.waitForShutdownHook = [this] {
        m_steps.push_back("hook");
        return false;
    };
    parts.flushHistory = [this] { m_steps.push_back("flush"); };
    Run(std::move(parts), PowerOffRule::kRuntime);
    EXPECT_EQ(m_steps, (std::vector<std::string>{"hook", "flush"}));
    EXPECT_EQ(m_took, Clock::duration::zero());
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("Powering the computer off"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("The shutdown event hook did not end in time; powering off"),
              std::string::npos)
        << lines[1];
}

}  // namespace
}  // namespace korvel
