/*
 * Checks the serial link byte for byte: how it frames a payload, finds and verifies a reply, and
 * clears old bytes off the line. A frame is 0x02, LEN, payload, checksum and 0x0D, where the
 * checksum is the low byte of the sum of the bytes before it. Some tests read what Send wrote or
 * put ready-made bytes on the line for Receive; others let the simulated module answer, which
 * takes a Send, a wait on the virtual clock and then a Receive. Since time is virtual, time-outs
 * are checked to the exact millisecond.
 */
#include "link/mcu_link.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "link/frame.h"
#include "platform/virtual_clock.h"
#include "sim/sim_device.h"
#include "sim/sim_port.h"

namespace korvel {
namespace {

using Bytes = std::vector<std::uint8_t>;
using std::chrono::milliseconds;

// The link over the in-memory line, with nothing answering unless a test puts bytes on it.
class LinkTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(m_port.Open(1, 9600), 1); }

    VirtualClock m_clock;
    sim::SimDevice m_device{m_clock.Now(), sim::Scenario{}};
    sim::SimPort m_port{m_device, m_clock};
    CMcuLink m_link{&m_port, m_clock};
};

struct SendCase {
    const char* name;
    Bytes payload;
    Bytes frame;
};

void PrintTo(const SendCase& c, std::ostream* os) {
    *os << c.name;
}

class LinkSend : public LinkTest, public testing::WithParamInterface<SendCase> {};

TEST_P(LinkSend, WritesTheWholeFrameInOneWrite) {
    const SendCase& c = GetParam();
    m_link.Send(c.payload.data(), static_cast<std::uint8_t>(c.payload.size()));
    ASSERT_EQ(m_port.Writes().size(), 1u);
    EXPECT_EQ(m_port.Writes()[0], c.frame);
}

// In the wrapping case 02 + 03 + 3 * FF is 0x302, which leaves 0x02 as the checksum. In the last
// case LEN decides where the payload ends, so 02 and 0D inside it need no escaping.
INSTANTIATE_TEST_SUITE_P(
    Frames, LinkSend,
    testing::Values(SendCase{"capacity_request", {0x0F}, {0x02, 0x01, 0x0F, 0x12, 0x0D}},
                    SendCase{"select_battery_a", {0x01}, {0x02, 0x01, 0x01, 0x04, 0x0D}},
                    SendCase{"shutdown_acknowledgement", {0x68}, {0x02, 0x01, 0x68, 0x6B, 0x0D}},
                    SendCase{"checksum_wraps_past_255",
                             {0xFF, 0xFF, 0xFF},
                             {0x02, 0x03, 0xFF, 0xFF, 0xFF, 0x02, 0x0D}},
                    SendCase{"stx_and_cr_inside_are_plain_data",
                             {0x51, 0x02, 0x0D},
                             {0x02, 0x03, 0x51, 0x02, 0x0D, 0x65, 0x0D}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinkTest, SendOfAnEmptyOrOverlongPayloadWritesNothing) {
    const Bytes big(252, 0x11);
    m_link.Send(big.data(), 0);
    m_link.Send(big.data(), 252);
    ASSERT_TRUE(m_port.Writes().empty());
    // With start byte, LEN, checksum and end byte, 251 payload bytes make a frame of 255; one more
    // is refused.
    std::vector<std::uint8_t> longest(251, 0x11);
    m_link.Send(longest.data(), 251);
    ASSERT_EQ(m_port.Writes().size(), 1u);
    EXPECT_EQ(m_port.Writes()[0].size(), 255u);
}

struct ReceiveCase {
    const char* name;
    Bytes line;         // what arrives on the line
    std::uint8_t echo;  // expected echo
    bool accepted;
};

void PrintTo(const ReceiveCase& c, std::ostream* os) {
    *os << c.name;
}

class LinkReceive : public LinkTest, public testing::WithParamInterface<ReceiveCase> {};

TEST_P(LinkReceive, AcceptsOnlyAnIntactReplyWithTheRightEcho) {
    const ReceiveCase& c = GetParam();
    m_port.Inject(c.line);
    // Start values that differ from the reply's 00 50, so a write to the destination shows.
    std::uint8_t data[2] = {0xAB, 0xCD};
    EXPECT_EQ(m_link.Receive(data, 2, c.echo), c.accepted);
    if (c.accepted) {
        EXPECT_EQ(data[0], 0x00);
        EXPECT_EQ(data[1], 0x50);
    } else {
        EXPECT_EQ(data[0], 0xAB) << "a rejected reply leaves the destination alone";
        EXPECT_EQ(data[1], 0xCD);
    }
}

// LEN counts the echo and the data, so two data bytes need 3. The wrong LEN and wrong echo cases
// carry a checksum that fits their bytes (63 and 5E), so each is refused for its own reason. The
// start byte is looked for in at most three reads: two stray bytes pass, three do not, and a stray
// FF ends the search even though an intact reply follows.
INSTANTIATE_TEST_SUITE_P(
    Replies, LinkReceive,
    testing::Values(
        ReceiveCase{"intact_reply", {0x02, 0x03, 0x0F, 0x00, 0x50, 0x64, 0x0D}, 0x0F, true},
        ReceiveCase{"wrong_checksum", {0x02, 0x03, 0x0F, 0x00, 0x50, 0x65, 0x0D}, 0x0F, false},
        ReceiveCase{"len_not_d_plus_1", {0x02, 0x02, 0x0F, 0x00, 0x50, 0x63, 0x0D}, 0x0F, false},
        ReceiveCase{
            "echo_of_another_command", {0x02, 0x03, 0x09, 0x00, 0x50, 0x5E, 0x0D}, 0x0F, false},
        ReceiveCase{"no_cr_at_the_end", {0x02, 0x03, 0x0F, 0x00, 0x50, 0x64, 0x0A}, 0x0F, false},
        ReceiveCase{
            "one_stray_byte_first", {0x55, 0x02, 0x03, 0x0F, 0x00, 0x50, 0x64, 0x0D}, 0x0F, true},
        ReceiveCase{"two_stray_bytes_first",
                    {0x55, 0x0D, 0x02, 0x03, 0x0F, 0x00, 0x50, 0x64, 0x0D},
                    0x0F,
                    true},
        ReceiveCase{"three_stray_bytes_first",
                    {0x55, 0x0D, 0x33, 0x02, 0x03, 0x0F, 0x00, 0x50, 0x64, 0x0D},
                    0x0F,
                    false},
        ReceiveCase{
            "stray_ff_first", {0xFF, 0x02, 0x03, 0x0F, 0x00, 0x50, 0x64, 0x0D}, 0x0F, false},
        ReceiveCase{"reply_cut_short", {0x02, 0x03, 0x0F, 0x00}, 0x0F, false},
        ReceiveCase{"silent_line", {}, 0x0F, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinkTest, ReceiveCountsItsStartByteReads) {
    m_port.Inject({0x55, 0x33, 0x02, 0x02, 0x22, 0x4C, 0x72, 0x0D});
    std::uint8_t chemistry = 0;
    EXPECT_TRUE(m_link.Receive(&chemistry, 1, 0x22));
    EXPECT_EQ(chemistry, 0x4C);
    EXPECT_EQ(m_link.SearchCount(), 3);
}

TEST_F(LinkTest, StrayFfEndsTheSearchAtOnce) {
    m_port.Inject({0xFF, 0x02, 0x02, 0x22, 0x4C, 0x72, 0x0D});
    std::uint8_t chemistry = 0;
    EXPECT_FALSE(m_link.Receive(&chemistry, 1, 0x22));
    EXPECT_EQ(m_link.SearchCount(), 1);
}

TEST_F(LinkTest, SilentLineFailsAfterOneReadTimeOut) {
    const auto start = m_clock.Now();
    std::uint8_t data = 0;
    EXPECT_FALSE(m_link.Receive(&data, 1, 0x22));
    // Three timed-out reads would take 60 ms, so 20 ms shows that silence ends the search at the
    // first read.
    EXPECT_EQ(m_clock.Now() - start, milliseconds(20));
}

TEST_F(LinkTest, FlushOfAQuietLineTakes610Ms) {
    const auto start = m_clock.Now();
    m_link.Flush();
    EXPECT_EQ(m_clock.Now() - start, milliseconds(610));
}

TEST_F(LinkTest, FlushDiscardsStaleBytesSoTheNextReplyIsFound) {
    // A late reply of an earlier exchange would otherwise be taken for this one.
    m_port.Inject({0x02, 0x03, 0x09, 0x30, 0x0C, 0x4A, 0x0D, 0x77});
    // Flush has to come before Send; afterwards it could throw away the very reply the test waits
    // for.
    m_link.Flush();
    const std::uint8_t request = 0x0F;
    m_device.Module().packs[0].capacity = 80;
    m_link.Send(&request, 1);
    m_clock.SleepFor(milliseconds(100));
    std::uint8_t data[2] = {};
    ASSERT_TRUE(m_link.Receive(data, 2, 0x0F));
    EXPECT_EQ(data[1], 80);
}

TEST_F(LinkTest, ReplyLeftByAFailedReadIsNotTakenForTheNextRequest) {
    m_device.Module().packs[0].capacity = 80;
    std::uint8_t data[2] = {};
    // Three stray bytes hide the voltage reply from its read, which leaves it on the line.
    m_device.Faults().strayNext = 1;
    m_device.Faults().strayCount = 3;
    const std::uint8_t voltage = 0x09;
    m_link.Send(&voltage, 1);
    m_clock.SleepFor(milliseconds(100));
    ASSERT_FALSE(m_link.Receive(data, 2, 0x09));

    // No Flush is called between the two exchanges. Refusing the old voltage reply by its echo
    // would not be enough, because this one Receive must also deliver the capacity reply.
    const std::uint8_t capacity = 0x0F;
    m_link.Send(&capacity, 1);
    m_clock.SleepFor(milliseconds(100));
    ASSERT_TRUE(m_link.Receive(data, 2, 0x0F)) << "the capacity reply, not the voltage one";
    EXPECT_EQ(data[1], 80);
}

TEST(Checksum, CheckModeTakesLenAndSumIntoAccount) {
    std::uint8_t unused = 0;
    const Bytes good{0x02, 0x03, 0x0F, 0x00, 0x50, 0x64, 0x0D};
    EXPECT_TRUE(Make_Check_CheckSum(good, unused, 3, frame::kCheckChecksum));
    EXPECT_FALSE(Make_Check_CheckSum(good, unused, 2, frame::kCheckChecksum));
    // LEN promises three bytes but the frame stops after the echo; the check must fail without
    // reading past the end.
    const Bytes shortFrame{0x02, 0x03, 0x0F};
    EXPECT_FALSE(Make_Check_CheckSum(shortFrame, unused, 3, frame::kCheckChecksum));
}

TEST(Checksum, AModeOutsideTheTwoGivesFalseAndLeavesTheOutputAlone) {
    std::uint8_t out = 0x77;
    const Bytes payload{0x0F};
    // The cast forces a value that is neither of the two modes; 0x77 in the output shows that
    // nothing was written.
    EXPECT_FALSE(Make_Check_CheckSum(payload, out, 1, static_cast<frame::ChecksumMode>(2)));
    EXPECT_EQ(out, 0x77);
}

}  // namespace
}  // namespace korvel
