/*
 * Raw request bytes go to the simulated module and the tests compare its reply bytes, or the lack
 * of a reply, with its public state. A reply repeats the command byte and then carries the data,
 * with words sent high byte first. Time moves only through AdvanceTo, so the tests of charge and
 * drain work out exact figures without waiting. The rest covers the alarm word, the shutdown
 * handshake and the LAN settings.
 */
#include "sim/sim_module.h"

#include <gtest/gtest.h>

namespace korvel::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Taking the request by value lets a test pass a plain brace list. An empty optional means the
// module stayed silent, which differs from a reply without data.
std::optional<Bytes> Ask(SimModule& m, Bytes request) {
    return m.Handle(request);
}

TEST(SimModule, BatteryCommandsAnswerTheSelectedPack) {
    SimModule m;
    m.packs[0].capacity = 64;
    m.packs[1].capacity = 32;
    EXPECT_FALSE(Ask(m, {0x02}).has_value()) << "select has no reply";
    // The selection made by 0x02 holds for later requests, so this reads pack B until 0x01 selects
    // A again.
    EXPECT_EQ(Ask(m, {0x0F}), (Bytes{0x0F, 0x00, 32}));
    Ask(m, {0x01});
    EXPECT_EQ(Ask(m, {0x0F}), (Bytes{0x0F, 0x00, 64}));
}

TEST(SimModule, AbsentPackReadsAsNoPack) {
    SimModule m;
    m.packs[0].present = false;
    // No select is sent first, so these replies rest on a new module starting with pack A
    // selected.
    EXPECT_EQ(Ask(m, {0x22}), (Bytes{0x22, 0x00}));
    EXPECT_EQ(Ask(m, {0x0F}), (Bytes{0x0F, 0x00, 0x00}));
    EXPECT_EQ(m.AlarmWord() & (1 << 13), 0);
    EXPECT_NE(m.AlarmWord() & (1 << 12), 0);
}

TEST(SimModule, AlarmWordCarriesOptionsDcAndClasses) {
    SimModule m;
    m.packs[1].voltageClass = 2;
    m.powerOption = true;
    // A class 1 (bit 0), B class 2 (bit 3), DC (8), buzzer (9), power (10), LAN (11),
    // B present (12), A present (13).
    EXPECT_EQ(m.AlarmWord(), 0x3F09);
    EXPECT_EQ(Ask(m, {0x40}), (Bytes{0x40, 0x3F, 0x09}));
    // Together these three clear bits 9, 10 and 11: 0x3F09 less 0x0E00 is 0x3109. The DC, presence
    // and class bits stay.
    Ask(m, {0x44});
    Ask(m, {0x48});
    Ask(m, {0x46});
    EXPECT_EQ(m.AlarmWord(), 0x3109);
}

TEST(SimModule, ShutdownRequestEndsWithTheAcknowledgement) {
    SimModule m;
    m.AdvanceTo(Clock::time_point{});
    m.shutdownRequested = true;
    EXPECT_NE(m.AlarmWord() & (1 << 6), 0);
    Ask(m, {0x68});
    EXPECT_EQ(m.AlarmWord() & (1 << 6), 0);
    EXPECT_EQ(m.shutdownAcks, 1);
}

TEST(SimModule, PacksDrainWithoutDcInputAndChargeWithIt) {
    SimModule m;
    const Clock::time_point t0{};
    // This sets the starting point from which the next AdvanceTo measures elapsed time.
    m.AdvanceTo(t0);
    m.dcInput = false;
    m.drainRate = 10.0;
    // Input and rate must be set before time moves, since they govern the whole step: 3 minutes at
    // 10 % a minute take 100 to 70, which leaves 70 / 10 = 7 minutes of run time.
    m.AdvanceTo(t0 + std::chrono::minutes(3));
    EXPECT_DOUBLE_EQ(m.packs[0].capacity, 70.0);
    EXPECT_LT(m.CurrentOf(0), 0);
    EXPECT_EQ(m.RunTimeOf(0), 7);
    m.dcInput = true;
    m.chargeRate = 5.0;
    // One more minute, now charging at 5 % a minute, takes 70 to 75.
    m.AdvanceTo(t0 + std::chrono::minutes(4));
    EXPECT_DOUBLE_EQ(m.packs[0].capacity, 75.0);
    EXPECT_GT(m.CurrentOf(0), 0);
    EXPECT_NE(m.StatusWord() & (1 << 2), 0) << "A charging";
}

// Under a load in watts the packs are cells: a worn one holds less, sags more under the
// same current, and its register may promise more than it holds.
TEST(SimModule, CellsCarryALoadByTheirChargeTheirWearAndTheirResistance) {
    SimModule m;
    const Clock::time_point t0{};
    m.AdvanceTo(t0);
    m.loadW = 40;
    m.dcInput = false;
    for (SimPack& p : m.packs) {
        p.capacity = 50;
    }
    m.packs[1].cell.cycles = 900;
    m.packs[1].cell.ageDays = 730;
    m.packs[1].cell.resistanceMohm = 220;
    m.packs[1].cell.runTimeOptimism = 1.6;
    EXPECT_DOUBLE_EQ(m.packs[0].cell.FullMah(), 2600);
    // 900 cycles cost 18 % and 730 days, or two years, cost 6 %, so the worn pack holds 76 % of
    // 2600, or 1976 mAh.
    EXPECT_DOUBLE_EQ(m.packs[1].cell.FullMah(), 2600 * (1 - 0.0002 * 900 - 0.03 * 2));

    // Each pack gives half the load at its open-circuit voltage (10.89 V at 50 %).
    const double current = -20.0 / 10.89 * 1000.0;
    // 20 W at 10.89 V is about 1837 mA, negative because the pack is discharging.
    EXPECT_NEAR(m.CurrentOf(0), current, 1);
    // The packs differ by 220 - 80 = 140 milliohms, so at 1837 mA the worn one reads about 257 mV
    // lower.
    EXPECT_NEAR(m.VoltageOf(0) - m.VoltageOf(1), -current * (220 - 80) / 1000.0, 1);
    const double hours = 50.0 / 100 * 2600 / -current;
    EXPECT_NEAR(m.RunTimeOf(0), hours * 60, 1);
    // Pack A has about 42.5 minutes left. B really holds 76 % of that, about 32, but its register
    // multiplies by 1.6 and promises about 52.
    EXPECT_NEAR(m.RunTimeOf(1), hours * 60 * 1.6 * m.packs[1].cell.FullMah() / 2600, 1);

    m.AdvanceTo(t0 + std::chrono::minutes(10));
    // About 306 mAh, taking the current at 50 % for all ten minutes, which suits a single
    // AdvanceTo step. A loses 11.8 points of charge and B, being smaller, 15.5.
    const double taken = -current / 6;  // mAh in ten minutes
    EXPECT_NEAR(m.packs[0].capacity, 50 - taken / 2600 * 100, 0.01);
    EXPECT_NEAR(m.packs[1].capacity, 50 - taken / m.packs[1].cell.FullMah() * 100, 0.01);
    EXPECT_NEAR(m.packs[0].cell.cycles, taken / 2600, 1e-6);

    // DC input back: the cells charge at their charging current.
    m.dcInput = true;
    EXPECT_EQ(m.CurrentOf(0), 800);
    EXPECT_EQ(m.RunTimeOf(0), 0);
}

TEST(SimModule, LanAddressesTravelLastOctetFirst) {
    SimModule m;
    m.lan.ip = 0xC0A8010A;  // 192.168.1.10
    EXPECT_EQ(Ask(m, {0x50}), (Bytes{0x50, 0x0A, 0x01, 0xA8, 0xC0}));
    // Writes use the same reversed order, so 01 00 A8 C0 is stored as 0xC0A80001.
    Ask(m, {0x53, 0x01, 0x00, 0xA8, 0xC0});
    EXPECT_EQ(m.lan.gateway, 0xC0A80001u);  // 192.168.0.1
}

TEST(SimModule, HostNameIsASixteenByteField) {
    SimModule m;
    Ask(m, {0x59, 'u', 'p', 's', '1'});
    const auto reply = Ask(m, {0x58});
    ASSERT_TRUE(reply.has_value());
    // The command byte plus the full 16-byte field, whatever the length of the name. The byte
    // after "ups1" is zero.
    ASSERT_EQ(reply->size(), 17u);
    EXPECT_EQ(Bytes(reply->begin() + 1, reply->begin() + 5), (Bytes{'u', 'p', 's', '1'}));
    EXPECT_EQ((*reply)[5], 0);
    // Ten digits and seven letters make 17 bytes, one too many. The name is not cut to fit: the
    // earlier one stays.
    Ask(m, {0x59, '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e', 'f',
            'g'});
    EXPECT_EQ(m.lan.hostName, "ups1") << "a 17-byte name is refused";
}

TEST(SimModule, SaveResultAndDefaults) {
    SimModule m;
    EXPECT_EQ(Ask(m, {0x66}), (Bytes{0x66, 0x00}));
    m.lanSaveFails = true;
    EXPECT_EQ(Ask(m, {0x66}), (Bytes{0x66, 0x01}));
    Ask(m, {0x61, 0x01});
    Ask(m, {0x65, 1, 2, 3, 4, 5, 6});
    Ask(m, {0x33, 's', 'e', 'c'});
    EXPECT_EQ(Ask(m, {0x64}), (Bytes{0x64, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(Ask(m, {0x60}), (Bytes{0x60, 0x01}));
    // The values were changed and read back first, so finding the defaults afterwards shows that
    // 0x34 restored them.
    Ask(m, {0x34});
    EXPECT_EQ(m.lan.dhcp, 0);
    EXPECT_TRUE(m.lan.password.empty());
    EXPECT_EQ(Ask(m, {0x64}), (Bytes{0x64, 0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}));
}

TEST(SimModule, ModuleWithoutLanIgnoresTheLanFamily) {
    SimModule m;
    m.moduleType = 0;
    EXPECT_FALSE(Ask(m, {0x50}).has_value());
    // Type 0 silences the LAN commands, but 0x6A is still answered.
    EXPECT_EQ(Ask(m, {0x6A}), (Bytes{0x6A, 0x00}));
}

TEST(SimModule, UnknownCommandsGetNoReply) {
    SimModule m;
    EXPECT_FALSE(Ask(m, {0x99}).has_value());
    // A request with no bytes has no command byte to look at, and must also end in silence.
    EXPECT_FALSE(Ask(m, {}).has_value());
}

}  // namespace
}  // namespace korvel::sim
