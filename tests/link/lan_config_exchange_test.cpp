// The LAN settings' exchanges against the simulated module on the virtual clock.

#include "link/lan_config_exchange.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/debug_trace.h"
#include "platform/virtual_clock.h"
#include "sim/sim_device.h"
#include "sim/sim_port.h"

namespace korvel {
namespace {

using Bytes = std::vector<std::uint8_t>;

class LanExchange : public testing::Test {
protected:
    // A failed ASSERT in SetUp keeps the test body from running, so no test goes on to use a port
    // that did not open.
    void SetUp() override { ASSERT_EQ(m_port.Open(1, 9600), 1); }

    // The payloads (code and data) the module was sent, without the result queries.
    std::vector<Bytes> SentPayloads() const {
        std::vector<Bytes> payloads;
        // A query for 0x66 is written as 02 01 66 69 0D; taking two bytes off each end leaves
        // {0x66}. Each written frame must have at least four bytes, or the two iterators would
        // cross.
        for (const Bytes& frame : m_port.Writes()) {
            // 0x02, LEN, payload..., CHK, 0x0D
            Bytes payload(frame.begin() + 2, frame.end() - 2);
            if (payload != Bytes{0x66}) {
                payloads.push_back(payload);
            }
        }
        return payloads;
    }

    std::string Sim(const std::string& command) { return m_device.Execute(command, m_clock.Now()); }

    // Each object below is built from ones declared above it, and members are built in this order
    // and destroyed in reverse, so the order must stay.
    VirtualClock m_clock;
    sim::SimDevice m_device{m_clock.Now(), sim::Scenario{}};
    sim::SimPort m_port{m_device, m_clock};
    CMcuLink m_link{&m_port, m_clock};
    LanConfigExchange m_exchange{m_link, m_clock};
};

LanConfig Settings(bool dhcp, std::string user, std::string password) {
    LanConfig config;
    config.hostName = "rack-7";
    config.dhcp = dhcp;
    config.ip = 0xC0A8010A;  // 192.168.1.10
    config.gateway = 0xC0A80101;
    config.subnetMask = 0xFFFFFF00;
    config.primaryDns = 0x01020304;
    config.secondaryDns = 0x08080808;
    config.mac = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    config.userName = std::move(user);
    config.password = std::move(password);
    return config;
}

const Bytes kHost{0x59, 'r', 'a', 'c', 'k', '-', '7'};
const Bytes kMac{0x65, 0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
// Each entry is a code followed by the address with its last octet first, in the order they must
// be sent: address, gateway, primary DNS, secondary DNS and then the subnet mask. 0xC0A80101
// becomes 01 01 A8 C0.
const Bytes kAddresses[] = {
    {0x51, 0x0A, 0x01, 0xA8, 0xC0}, {0x53, 0x01, 0x01, 0xA8, 0xC0}, {0x55, 0x04, 0x03, 0x02, 0x01},
    {0x57, 0x08, 0x08, 0x08, 0x08}, {0x63, 0x00, 0xFF, 0xFF, 0xFF},
};

struct SaveCase {
    const char* name;
    bool dhcp;
    const char* user;
    const char* password;
    bool credentialsSent;
};
// GoogleTest finds this by argument-dependent lookup and prints the name in place of the struct's
// raw bytes.
void PrintTo(const SaveCase& c, std::ostream* os) {
    *os << c.name;
}

class LanSave : public LanExchange, public testing::WithParamInterface<SaveCase> {};

TEST_P(LanSave, SendsExactlyTheSettingsFrames) {
    const SaveCase& c = GetParam();
    EXPECT_EQ(m_exchange.SaveLanConfig(Settings(c.dhcp, c.user, c.password)),
              LanConfigExchange::SaveOutcome::kSaved);
    std::vector<Bytes> expected;
    // Credentials go out first, user name before password; with both empty neither frame is sent.
    if (c.credentialsSent) {
        expected.push_back({0x31, 'a', 'd', 'm', 'i', 'n'});
        expected.push_back({0x33, 's', '3', 'c', 'r', 'e', 't'});
    }
    expected.push_back(kHost);
    expected.push_back({0x61, static_cast<std::uint8_t>(c.dhcp ? 1 : 0)});
    if (!c.dhcp) {
        expected.insert(expected.end(), std::begin(kAddresses), std::end(kAddresses));
    }
    expected.push_back(kMac);
    EXPECT_EQ(SentPayloads(), expected);
    // Under DHCP the module's address must still be the simulator's default, which shows that the
    // ip in the settings was not applied.
    EXPECT_EQ(m_device.Module().lan.ip, c.dhcp ? sim::SimLanConfig{}.ip : 0xC0A8010Au);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, LanSave,
    testing::Values(SaveCase{"StaticWithCredentials", false, "admin", "s3cret", true},
                    SaveCase{"StaticWithoutCredentials", false, "", "", false},
                    SaveCase{"DhcpWithCredentials", true, "admin", "s3cret", true}));

TEST_F(LanExchange, CredentialsThatCannotBeSentStopTheSaveBeforeAnything) {
    using Outcome = LanConfigExchange::SaveOutcome;
    EXPECT_EQ(m_exchange.SaveLanConfig(Settings(false, "admin", "")), Outcome::kPasswordMissing);
    EXPECT_EQ(m_exchange.SaveLanConfig(Settings(false, "", "secret")), Outcome::kUserNameMissing);
    EXPECT_EQ(m_exchange.SaveLanConfig(Settings(false, std::string(20, 'u'), "pw")),
              Outcome::kCredentialTooLong);
    EXPECT_EQ(m_exchange.SaveLanConfig(Settings(false, "admin", std::string(20, 'p'))),
              Outcome::kCredentialTooLong);
    // All four refusals share one port, so an empty write record shows that each was decided
    // before the first frame.
    EXPECT_TRUE(m_port.Writes().empty());
    // 19 bytes still fit one write step.
    EXPECT_EQ(m_exchange.SaveLanConfig(Settings(true, std::string(19, 'u'), std::string(19, 'p'))),
              Outcome::kSaved);
}

TEST_F(LanExchange, ResultAnsweredOnTheSeventhTryStillCounts) {
    // Six answers to the 0x66 query are dropped, so the seventh query is the first to be answered.
    ASSERT_EQ(Sim("fault drop 6 102"), "ok");  // 102 = 0x66
    // A failing save makes the result telling: kFailed has to come from the late answer and can't
    // be mistaken for an assumed success.
    m_device.Module().lanSaveFails = true;
    EXPECT_EQ(m_exchange.SaveLanConfig(Settings(true, "", "")),
              LanConfigExchange::SaveOutcome::kFailed);
    const auto queries =
        std::count_if(m_port.Writes().begin(), m_port.Writes().end(), [](const Bytes& frame) {
            return Bytes(frame.begin() + 2, frame.end() - 2) == Bytes{0x66};
        });
    EXPECT_EQ(queries, 7);
}

TEST_F(LanExchange, NoResultAfterTwentyTries) {
    std::vector<std::string> traces;
    DebugTrace::SetSink([&traces](std::string_view text) { traces.emplace_back(text); });
    ASSERT_EQ(Sim("fault drop 100 102"), "ok");
    EXPECT_EQ(m_exchange.SaveLanConfig(Settings(true, "", "")),
              LanConfigExchange::SaveOutcome::kNoResult);
    // The sink holds a reference to the local traces, so it is removed before they go out of
    // scope.
    DebugTrace::SetSink(nullptr);
    // One line for the whole save, not one for each try.
    EXPECT_EQ(traces, std::vector<std::string>{"Result fail"});
}

TEST_F(LanExchange, ReadDecodesEverySetting) {
    sim::SimLanConfig& lan = m_device.Module().lan;
    lan.ip = 0xC0A80001;  // travels as 01 00 A8 C0
    lan.hostName = "gate  ";
    lan.dhcp = 1;
    LanConfig config;
    ASSERT_TRUE(m_exchange.ReadLanConfig(config));
    EXPECT_EQ(LanConfigExchange::FormatIpv4(config.ip), "192.168.0.1");
    EXPECT_EQ(config.hostName, "gate");
    EXPECT_TRUE(config.dhcp);
    EXPECT_EQ(config.secondaryDns, 0x08080808u);
    EXPECT_EQ(config.mac, (std::array<std::uint8_t, 6>{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}));
}

// Losing one reply fails the whole read, and the caller's struct must keep its old contents with
// no mix of old and new settings.
TEST_F(LanExchange, ReadThatLosesTheHostNameChangesNothing) {
    ASSERT_EQ(Sim("fault drop 100 88"), "ok");  // 88 = 0x58
    LanConfig config = Settings(false, "", "");
    const LanConfig before = config;
    EXPECT_FALSE(m_exchange.ReadLanConfig(config));
    EXPECT_EQ(config, before);
}

TEST(LanEncodings, HostNameOfSixteenBytesKeepsThemAll) {
    // All sixteen bytes are text, with no terminator, so the length has to come from the
    // container.
    const Bytes full(16, 'h');
    EXPECT_EQ(LanConfigExchange::DecodeHostName(full), std::string(16, 'h'));
    // The zero ends the name, which drops the 'x', and the spaces before it are trimmed: six bytes
    // give "ab".
    const Bytes padded{'a', 'b', ' ', ' ', 0, 'x'};
    EXPECT_EQ(LanConfigExchange::DecodeHostName(padded), "ab");
}

struct MacCase {
    const char* text;
    std::optional<std::uint8_t> byte;
};
void PrintTo(const MacCase& c, std::ostream* os) {
    *os << testing::PrintToString(std::string(c.text));
}

class MacText : public testing::TestWithParam<MacCase> {};

TEST_P(MacText, IsOneOrTwoHexDigits) {
    EXPECT_EQ(LanConfigExchange::ParseMacByte(GetParam().text), GetParam().byte) << GetParam().text;
}

// The prefix may be 0x or 0X and blanks around the digits are ignored, but what is left must be
// one or two hex digits: "0x" leaves none and "0x123" leaves three.
INSTANTIATE_TEST_SUITE_P(Texts, MacText,
                         testing::Values(MacCase{"0x1a", 0x1A}, MacCase{"1A", 0x1A},
                                         MacCase{"0X5e", 0x5E}, MacCase{"a", 0x0A},
                                         MacCase{" 1", 0x01}, MacCase{"ff ", 0xFF},
                                         MacCase{"1ff", std::nullopt}, MacCase{"123", std::nullopt},
                                         MacCase{"zz", std::nullopt}, MacCase{"1z", std::nullopt},
                                         MacCase{"", std::nullopt}, MacCase{"  ", std::nullopt},
                                         MacCase{"0x", std::nullopt},
                                         MacCase{"0x123", std::nullopt},
                                         MacCase{"-1", std::nullopt}));

TEST(LanEncodings, MacBytesShowAsLowerCaseHex) {
    EXPECT_EQ(LanConfigExchange::FormatMacByte(0x0A), "a");
    EXPECT_EQ(LanConfigExchange::FormatMacByte(0x00), "0");
    EXPECT_EQ(LanConfigExchange::FormatMacByte(0x5E), "5e");
}

TEST(LanEncodings, AddressesTravelLastOctetFirst) {
    EXPECT_EQ(LanConfigExchange::EncodeIpv4(0xC0A8010A),
              (std::array<std::uint8_t, 4>{0x0A, 0x01, 0xA8, 0xC0}));
    EXPECT_EQ(LanConfigExchange::ParseIpv4("192.168.1.10"), 0xC0A8010Au);
    // An octet above 255 and an address of three octets are refused, not cut or filled up.
    EXPECT_EQ(LanConfigExchange::ParseIpv4("192.168.1.256"), std::nullopt);
    EXPECT_EQ(LanConfigExchange::ParseIpv4("192.168.1"), std::nullopt);
    // The text comes in as UTF-8 and leaves as one byte per character: C3 A9 is U+00E9 and becomes
    // E9, while E2 82 AC is U+20AC, which does not fit one byte and becomes '?'.
    EXPECT_EQ(LanConfigExchange::EncodeText("Caf\xC3\xA9\xE2\x82\xAC"),
              (Bytes{'C', 'a', 'f', 0xE9, '?'}));
}

}  // namespace
}  // namespace korvel
