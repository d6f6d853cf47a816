/*
 * Runs the link code against a simulated device and serial port that share one virtual clock, so
 * replies and delays are measured in simulated time. Text commands to the device plug it, unplug
 * it or set faults, and a request and reply over the link then shows what the link accepts. The
 * fixture leaves the port closed, so each test opens it first.
 */
#include "sim/sim_port.h"

#include <gtest/gtest.h>

#include "link/mcu_link.h"

namespace korvel::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;
using std::chrono::milliseconds;

class SimPortTest : public testing::Test {
protected:
    // Sends a one-byte command, lets 100 ms pass on the virtual clock and asks once for `length`
    // data bytes. A reply the link does not accept gives nullopt, not an empty vector.
    std::optional<Bytes> Exchange(std::uint8_t code, std::uint8_t length) {
        m_link.Send(&code, 1);
        m_clock.SleepFor(milliseconds(100));
        Bytes data(length, 0);
        if (!m_link.Receive(data.data(), length, code)) {
            return std::nullopt;
        }
        return data;
    }

    std::string Sim(const std::string& command) { return m_device.Execute(command, m_clock.Now()); }

    // The order of these members matters: the device takes its start time from the clock, the port
    // refers to both, and the link holds the port's address.
    VirtualClock m_clock;
    SimDevice m_device{m_clock.Now(), Scenario{}};
    SimPort m_port{m_device, m_clock, 4};
    CMcuLink m_link{&m_port, m_clock};
};

TEST_F(SimPortTest, OpensOnlyItsOwnPortWhilePluggedIn) {
    EXPECT_EQ(m_port.Open(3, 9600), 0);
    Sim("unplug");
    EXPECT_EQ(m_port.Open(4, 9600), 0);
    Sim("plug");
    EXPECT_EQ(m_port.Open(4, 9600), 1);
}

TEST_F(SimPortTest, AtAnotherSpeedTheModuleHearsOnlyNoise) {
    ASSERT_EQ(m_port.Open(4, 19200), 1);
    EXPECT_FALSE(Exchange(0x42, 1).has_value());
}

TEST_F(SimPortTest, RepliesCrossTheLineAtNineThousandSixHundredBits) {
    ASSERT_EQ(m_port.Open(4, 9600), 1);
    const std::uint8_t code = 0x0F;
    const auto start = m_clock.Now();
    m_link.Send(&code, 1);
    std::uint8_t data[2];
    ASSERT_TRUE(m_link.Receive(data, 2, code));
    // 5 request bytes, the MCU's 2 ms, then 7 reply bytes, at 1.042 ms a byte.
    const auto took = m_clock.Now() - start;
    // 12 bytes of 10 bits at 9600 bits a second take 12.5 ms, and with the 2 ms that makes 14.5
    // ms; the upper bound leaves 0.1 ms of slack.
    EXPECT_GE(took, std::chrono::microseconds(14500));
    EXPECT_LE(took, std::chrono::microseconds(14600));
}

struct FaultCase {
    const char* name;
    const char* fault;
    bool answered;
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class SimFaults : public SimPortTest, public testing::WithParamInterface<FaultCase> {};

// The flush clears what the first exchange left unread, so the second one shows that the link
// recovers. In the case that names command 0x22, the exchanges with 0x42 must both be answered.
TEST_P(SimFaults, HitTheNextReplyOnly) {
    ASSERT_EQ(m_port.Open(4, 9600), 1);
    ASSERT_EQ(Sim(GetParam().fault), "ok");
    EXPECT_EQ(Exchange(0x42, 1).has_value(), GetParam().answered);
    m_link.Flush();
    EXPECT_EQ(Exchange(0x42, 1), Bytes{0x21});
}

// The cases of two and three stray bytes stand on either side of what the link tolerates.
INSTANTIATE_TEST_SUITE_P(Faults, SimFaults,
                         testing::Values(FaultCase{"drop", "fault drop 1", false},
                                         FaultCase{"drop_of_another_command", "fault drop 1 0x22",
                                                   true},
                                         FaultCase{"bad_checksum", "fault badchk 1", false},
                                         FaultCase{"wrong_echo", "fault echo 1", false},
                                         FaultCase{"two_stray_bytes", "fault stray 1 2", true},
                                         FaultCase{"three_stray_bytes", "fault stray 1 3", false},
                                         FaultCase{"stray_ff", "fault ff 1", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The 200 ms delay outlasts the 100 ms that Exchange sleeps. Delay and late bytes are both cleared
// before the next request, so that its answer is its own.
TEST_F(SimPortTest, SlowReplyMissesItsReceiveAndIsFlushedLater) {
    ASSERT_EQ(m_port.Open(4, 9600), 1);
    Sim("fault slow 200");
    EXPECT_FALSE(Exchange(0x42, 1).has_value());
    Sim("fault slow 0");
    m_link.Flush();
    EXPECT_EQ(Exchange(0x42, 1), Bytes{0x21});
}

TEST_F(SimPortTest, SilenceAndUnplugEndTheReplies) {
    ASSERT_EQ(m_port.Open(4, 9600), 1);
    Sim("fault silence on");
    EXPECT_FALSE(Exchange(0x42, 1).has_value());
    Sim("fault silence off");
    EXPECT_TRUE(Exchange(0x42, 1).has_value());
    Sim("unplug");
    EXPECT_FALSE(Exchange(0x42, 1).has_value());
    EXPECT_TRUE(m_port.DeviceLost());
}

}  // namespace
}  // namespace korvel::sim
