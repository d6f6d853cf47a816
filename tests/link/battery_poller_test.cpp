#include "link/battery_poller.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "link/command_set.h"
#include "link/option_switches.h"
#include "platform/debug_trace.h"
#include "platform/virtual_clock.h"
#include "sim/sim_device.h"
#include "sim/sim_port.h"
#include "tests/support/poll_cycle.h"
#include "tests/support/request_hook_clock.h"

namespace korvel {
namespace {

using Bytes = std::vector<std::uint8_t>;
using std::chrono::milliseconds;

// The option switches as a test sees them: requests to set (true: on; for the buzzer,
// sounding), and a record of what the poll reported.
class RecordingSwitches final : public OptionSwitches {
public:
    std::optional<bool> TakeRequest(ModuleOption o) override {
        const std::optional<bool> request = std::exchange(requested[o], std::nullopt);
        if (request && onTake) {
            onTake();
        }
        return request;
    }
    void Report(ModuleOption o, bool on) override { reported[o].push_back(on); }

    std::map<ModuleOption, std::optional<bool>> requested;
    std::map<ModuleOption, std::vector<bool>> reported;
    // Runs as a request is taken, before its command goes out: a click landing mid-send.
    std::function<void()> onTake;
};

class PollerTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(m_port.Open(1, 9600), 1);
        // With both rates at zero, capacity stays where a test sets it, even though each poll
        // moves the virtual clock by more than a second and a half.
        m_device.Module().chargeRate = 0.0;
        m_device.Module().drainRate = 0.0;
        // Puts both packs into the reset state, with chemistry "None" and voltage 0, so that a
        // value found later must have come from a decode.
        m_snapshot.ResetPack(0);
        m_snapshot.ResetPack(1);
    }

    void Cycle() { test::PollCycle(m_poller); }

    // Passes the current virtual time along with the command, so timed effects such as a held
    // shutdown request are measured on the same clock as the polls.
    std::string Sim(const std::string& command) { return m_device.Execute(command, m_clock.Now()); }

    // Counts requests as the device recorded them, where the command code is the first byte.
    // m_port.Writes() holds whole frames instead, starting with 0x02, and also contains frames
    // that the device was told to ignore.
    int RequestsFor(std::uint8_t code) const {
        const auto requests = m_device.Requests();
        return static_cast<int>(std::count_if(requests.begin(), requests.end(),
                                              [code](const Bytes& r) { return r[0] == code; }));
    }

    VirtualClock m_clock;
    sim::SimDevice m_device{m_clock.Now(), sim::Scenario{}};
    sim::SimPort m_port{m_device, m_clock};
    CMcuLink m_link{&m_port, m_clock};
    BatterySnapshot m_snapshot;
    RecordingSwitches m_options;
    std::atomic<bool> m_comok{false};
    std::atomic<bool> m_shutdown{false};
    BatteryPoller m_poller{m_link, m_clock, m_snapshot, &m_options, m_comok, m_shutdown};
};

// Each frame is 0x02, 0x01, the command code, the low byte of the sum of those three, and 0x0D.
// For chemistry that is 0x02 + 0x01 + 0x22 = 0x25. For current the sum is itself 0x0D, so the end
// of a frame can't be found by looking for the first 0x0D.
TEST_F(PollerTest, OnePollPutsTheSelectAndNineRequestsOnTheWireInOrder) {
    const auto start = m_clock.Now();
    m_poller.PollBattery(0);
    const std::vector<Bytes> expected{
        {0x02, 0x01, 0x01, 0x04, 0x0D},  // select battery A
        {0x02, 0x01, 0x22, 0x25, 0x0D},  // chemistry
        {0x02, 0x01, 0x0F, 0x12, 0x0D},  // capacity
        {0x02, 0x01, 0x09, 0x0C, 0x0D},  // voltage
        {0x02, 0x01, 0x08, 0x0B, 0x0D},  // temperature
        {0x02, 0x01, 0x0A, 0x0D, 0x0D},  // current
        {0x02, 0x01, 0x11, 0x14, 0x0D},  // run time to empty
        {0x02, 0x01, 0x40, 0x43, 0x0D},  // alarm word
        {0x02, 0x01, 0x41, 0x44, 0x0D},  // status word
        {0x02, 0x01, 0x42, 0x45, 0x0D},  // firmware version
    };
    EXPECT_EQ(m_port.Writes(), expected);
    EXPECT_THAT(m_poller.Registers(0).ok, testing::Each(true));
    // 610 ms flush, 100 ms after the select, about 100 ms for each of the nine exchanges.
    const auto took = m_clock.Now() - start;
    // The lower bound is the exact sum of the fixed waits, 610 + 100 + 9 * 100 = 1610 ms. The
    // upper bound leaves 190 ms for the exchanges being only about 100 ms each.
    EXPECT_GE(took, milliseconds(1610));
    EXPECT_LE(took, milliseconds(1800));
}

// The poller's pack index counts from 0, but the select command on the wire is 1 for A and 2 for
// B, hence the checksum 0x05 here.
TEST_F(PollerTest, PackBIsSelectedWithTwo) {
    m_poller.PollBattery(1);
    EXPECT_EQ(m_port.Writes().front(), (Bytes{0x02, 0x01, 0x02, 0x05, 0x0D}));
}

// Sets values on pack A that differ from the simulator's own, so a register decoded into the wrong
// field shows up. Pack B is left untouched and supplies the contrast for the full flag.
TEST_F(PollerTest, DecodesAFullModule) {
    Sim("set A capacity 87");
    Sim("set A voltage 12345");
    Sim("set A current -1500");
    Sim("set A runtime 42");
    Sim("firmware 0x23");
    Cycle();
    const BatteryValues& a = m_snapshot.values[0];
    EXPECT_EQ(a.chemistry, "LION");
    EXPECT_EQ(a.capacity, 87);
    EXPECT_EQ(a.voltage, 12345);
    EXPECT_FLOAT_EQ(a.current, -1500.0f);
    EXPECT_EQ(a.remainingTime, 42);
    EXPECT_EQ(a.firmwareVersion, 0x23);
    EXPECT_TRUE(m_snapshot.present[0]);
    EXPECT_TRUE(m_snapshot.present[1]);
    EXPECT_TRUE(m_snapshot.dcInput);
    EXPECT_EQ(m_snapshot.voltageClass[0], 1);
    EXPECT_FALSE(m_snapshot.full[0]);
    EXPECT_TRUE(m_snapshot.full[1]);
}

// One temperature case: the simulator command that sets it and the value expected after the
// decode. The name becomes part of the test's name.
struct Reading {
    const char* name;
    const char* command;
    float temperature;
};

// Found by gtest through the argument's namespace; without it a failing case would be printed as
// raw bytes.
void PrintTo(const Reading& c, std::ostream* os) {
    *os << c.name;
}

class TemperatureDecode : public PollerTest, public testing::WithParamInterface<Reading> {};

// The raw register is (degrees + 273) * 10: 24 degrees travels as 2970 and -10.5 as 2625. The
// first cycle at 30 leaves a known earlier value, which a raw 0 must not replace with -273.
TEST_P(TemperatureDecode, UsesTenthsOfAKelvinFrom273) {
    Sim("set A temperature 30");
    Cycle();
    Sim(GetParam().command);
    Cycle();
    EXPECT_FLOAT_EQ(m_snapshot.values[0].temperature, GetParam().temperature);
}

INSTANTIATE_TEST_SUITE_P(
    Raw, TemperatureDecode,
    testing::Values(Reading{"raw_2970_is_24_degrees", "set A temperature 24", 24.0f},
                    Reading{"below_freezing", "set A temperature -10.5", -10.5f},
                    Reading{"raw_0_keeps_the_previous_value", "set A temperature -273", 30.0f}),
    [](const auto& info) { return std::string(info.param.name); });

// Polling and decoding are separate, so one set of registers can mix replies from before and after
// the pack went in. Here capacity was read as for an absent pack while the alarm word already
// reports the pack. Trusting the alarm word alone would show a present pack with capacity 0 and
// raise capacityLow.
TEST_F(PollerTest, PackPutInDuringAPollCountsFromTheNextPollOnly) {
    Sim("pack B out");
    Cycle();
    ASSERT_FALSE(m_snapshot.present[1]);
    // The pack goes in while its capacity request is on the line: after the chemistry
    // read, before the alarm word.
    test::RequestHookClock clock(m_clock, m_port);
    // Chooses the request at which the clock's hook fires. Capacity is the second of the nine,
    // after chemistry and well ahead of the alarm word.
    clock.code = command::kCapacity;
    // A second poller on the same link, because the hook works through the clock it is given. The
    // null pointer leaves it without option switches.
    BatteryPoller poller(m_link, clock, m_snapshot, nullptr, m_comok, m_shutdown);
    test::PollCycle(poller);
    poller.PollBattery(0);
    // Installed only after pack A's poll, since A's capacity request has the same code and would
    // fire the hook too early.
    clock.hook = [this] { Sim("pack B in"); };
    poller.PollBattery(1);
    // An empty hook proves that it ran. Without this check the test could pass with the pack still
    // out.
    ASSERT_FALSE(clock.hook) << "the pack went in mid-poll";
    ASSERT_TRUE(poller.Registers(1).bytes[11] & 0x10) << "the alarm word already has it";
    poller.DecodeBattery(0);
    poller.DecodeBattery(1);
    EXPECT_FALSE(m_snapshot.present[1]) << "its capacity was read while it was out";
    EXPECT_FALSE(m_snapshot.capacityLow[1]);

    // The whole next poll sees the pack in place, so presence and capacity now agree.
    test::PollCycle(poller);
    EXPECT_TRUE(m_snapshot.present[1]);
    EXPECT_EQ(m_snapshot.values[1].capacity, 100);
    EXPECT_FALSE(m_snapshot.capacityLow[1]);
}

// The register is a 16-bit two's complement number: 0xFF38 is 65336, and 65336 - 65536 = -200.
// Read as unsigned, a discharge would appear as a huge charge current.
TEST_F(PollerTest, CurrentIsSigned) {
    Sim("set A current -200");  // raw 0xFF38
    Cycle();
    EXPECT_FLOAT_EQ(m_snapshot.values[0].current, -200.0f);
}

struct ChemistryCase {
    const char* name;
    const char* byte;
    const char* text;
};

void PrintTo(const ChemistryCase& c, std::ostream* os) {
    *os << c.name;
}

class ChemistryDecode : public PollerTest, public testing::WithParamInterface<ChemistryCase> {};

// Goes through "LION" and then "None" before the case's own byte. That makes the zero and letter
// cases start from a known text, and the unknown letter 0x4E must leave that text as it was.
TEST_P(ChemistryDecode, NamesLithiumIonAndNoPackOnly) {
    Cycle();
    ASSERT_EQ(m_snapshot.values[0].chemistry, "LION");
    Sim("set A chemistry 0");
    Cycle();
    ASSERT_EQ(m_snapshot.values[0].chemistry, "None");
    Sim(std::string("set A chemistry ") + GetParam().byte);
    Cycle();
    EXPECT_EQ(m_snapshot.values[0].chemistry, GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Bytes, ChemistryDecode,
                         testing::Values(ChemistryCase{"letter_l", "0x4C", "LION"},
                                         ChemistryCase{"zero", "0", "None"},
                                         ChemistryCase{"other_letter_keeps_text", "0x4E", "None"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Both packs are set to 9, just under the limit of 10, so the difference in the result comes from
// presence alone. The flag must not be raised by the 0 that an absent pack reads.
TEST_F(PollerTest, CapacityLowOnlyForAPresentPack) {
    Sim("set A capacity 9");
    Sim("set B capacity 9");
    Sim("pack B out");
    Cycle();
    EXPECT_TRUE(m_snapshot.capacityLow[0]);
    EXPECT_FALSE(m_snapshot.present[1]);
    EXPECT_EQ(m_snapshot.values[1].capacity, 0) << "an absent pack reads 0, below 10";
    EXPECT_FALSE(m_snapshot.capacityLow[1]);
}

// Calls the two steps singly to see the failed register before the decode. Capacity is the second
// request, so its outcome is ok[1]; the decode skips it and 70 stays although the module already
// holds 40.
TEST_F(PollerTest, FailedReplyKeepsTheDecodedValue) {
    Sim("set A capacity 70");
    Cycle();
    Sim("set A capacity 40");
    // Drops a single reply to 0x0F, so the following poll succeeds with no further command.
    Sim("fault drop 1 0x0F");
    m_poller.PollBattery(0);
    EXPECT_FALSE(m_poller.Registers(0).ok[1]);
    m_poller.DecodeBattery(0);
    EXPECT_EQ(m_snapshot.values[0].capacity, 70);
    m_poller.PollBattery(0);
    m_poller.DecodeBattery(0);
    EXPECT_EQ(m_snapshot.values[0].capacity, 40);
}

// A reply no pack can give (a capacity of 0xFFFF, a pack at 65.5 V or 2000 degrees) is taken
// as a failed one: the last good value stays, nothing downstream sees it, and it is counted.
TEST_F(PollerTest, AValueNoPackCanReportKeepsTheLastGoodOne) {
    struct Case {
        const char* fault;
        std::uint8_t code;
        std::function<float(const BatteryValues&)> value;
        float kept;
    };
    const std::vector<Case> cases{
        {"fault value 1 0x0F 0xFFFF", 0x0F, [](const BatteryValues& v) { return v.capacity; }, 70},
        {"fault value 1 0x0F 101", 0x0F, [](const BatteryValues& v) { return v.capacity; }, 70},
        {"fault value 1 0x09 0xFFFF", 0x09, [](const BatteryValues& v) { return v.voltage; },
         12000},
        // 0x4E20 tenths of a kelvin: 1727 degrees.
        {"fault value 1 0x08 0x4E20", 0x08, [](const BatteryValues& v) { return v.temperature; },
         30},
    };
    Sim("set A capacity 70");
    Sim("set A voltage 12000");
    Sim("set A temperature 30");
    Cycle();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        const std::uint64_t counted = m_poller.Implausible();
        ASSERT_EQ(Sim(c.fault), "ok");
        m_poller.PollBattery(0);
        m_poller.DecodeBattery(0);
        EXPECT_FLOAT_EQ(c.value(m_snapshot.values[0]), c.kept);
        EXPECT_EQ(m_poller.Implausible(), counted + 1);
        EXPECT_FALSE(m_snapshot.capacityLow[0]);
    }
    // The edges are values: 0 % and 100 % are read.
    Sim("set A capacity 0");
    m_poller.PollBattery(0);
    m_poller.DecodeBattery(0);
    EXPECT_EQ(m_snapshot.values[0].capacity, 0);
    Sim("set A capacity 100");
    m_poller.PollBattery(0);
    m_poller.DecodeBattery(0);
    EXPECT_EQ(m_snapshot.values[0].capacity, 100);
}

// Only chemistry replies are lost here; the other requests are still answered. Capacity
// nevertheless stays at its reset value, because a pack has to answer chemistry before its
// registers count. The drop count of 1000 is far more than three cycles use up.
TEST_F(PollerTest, PackThatNeverAnswersChemistryNeverBecomesAlive) {
    Sim("fault drop 1000 0x22");
    for (int i = 0; i < 3; ++i) {
        Cycle();
    }
    EXPECT_FALSE(m_poller.Alive(0));
    EXPECT_FALSE(m_poller.Alive(1));
    EXPECT_EQ(m_snapshot.values[0].chemistry, "None") << "never decoded";
    EXPECT_EQ(m_snapshot.values[0].capacity, 0);
}

// A series of chemistry outcomes fed straight to UpdateAlive, with the state and miss count
// expected at its end.
struct AliveCase {
    const char* name;
    std::vector<bool> replies;  // chemistry reply outcomes, in order
    bool alive;
    int misses;
};

void PrintTo(const AliveCase& c, std::ostream* os) {
    *os << c.name;
}

class AliveDetection : public PollerTest, public testing::WithParamInterface<AliveCase> {};

// Misses count only while the pack is alive. After one answer, three misses give a count of 3 and
// the pack lives on; the fourth makes it 4 and ends it, and further misses leave the count at 4. A
// pack that never answered stays at 0, and a single answer revives a pack and clears its count.
TEST_P(AliveDetection, FourthMissInARowEndsAlive) {
    for (bool ok : GetParam().replies) {
        m_poller.UpdateAlive(command::kSelectA, ok);
    }
    EXPECT_EQ(m_poller.Alive(0), GetParam().alive);
    EXPECT_EQ(m_poller.MissCount(0), GetParam().misses);
    EXPECT_FALSE(m_poller.Alive(1)) << "pack B untouched";
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, AliveDetection,
    testing::Values(AliveCase{"never_answered", {false, false, false, false, false}, false, 0},
                    AliveCase{"one_answer_makes_alive", {true}, true, 0},
                    AliveCase{"three_misses_stay_alive", {true, false, false, false}, true, 3},
                    AliveCase{
                        "fourth_miss_ends_alive", {true, false, false, false, false}, false, 4},
                    AliveCase{"answer_resets_the_count",
                              {true, false, false, false, true, false, false, false},
                              true,
                              3},
                    AliveCase{"misses_after_death_change_nothing",
                              {true, false, false, false, false, false},
                              false,
                              4},
                    AliveCase{"answer_revives", {true, false, false, false, false, true}, true, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Only changes are traced, not each outcome: four misses give one "not alive" line. Pack B's
// change comes first and must leave no line at all.
TEST_F(PollerTest, PackAAliveChangesAreTraced) {
    std::vector<std::string> traces;
    // The sink keeps a reference to a local vector, so it has to be removed before this test
    // returns.
    DebugTrace::SetSink([&traces](std::string_view t) { traces.emplace_back(t); });
    m_poller.UpdateAlive(command::kSelectB, true);
    m_poller.UpdateAlive(command::kSelectA, true);
    for (int i = 0; i < 4; ++i) {
        m_poller.UpdateAlive(command::kSelectA, false);
    }
    DebugTrace::SetSink(nullptr);
    EXPECT_EQ(traces, (std::vector<std::string>{"battery alive", "battery not alive"}));
}

// The same limit as in the sequences above, this time reached through real polls with failing
// exchanges rather than through direct calls.
TEST_F(PollerTest, AliveDropsOnTheFourthSilentPoll) {
    Cycle();
    ASSERT_TRUE(m_poller.Alive(0));
    Sim("fault silence on");
    for (int i = 0; i < 3; ++i) {
        m_poller.PollBattery(0);
        EXPECT_TRUE(m_poller.Alive(0)) << "after miss " << i + 1;
    }
    m_poller.PollBattery(0);
    EXPECT_FALSE(m_poller.Alive(0));
}

// One decode without the bit may be a glitch, so DC input is dropped only at the second in a row.
// The counter goes 0, 1, and back to 0 when the flag falls.
TEST_F(PollerTest, DcInputGoesOffOnTheSecondDecodeWithoutIt) {
    Cycle();
    ASSERT_TRUE(m_snapshot.dcInput);
    Sim("dc off");
    // B does not answer, so only A's decodes count.
    Sim("fault silence on");
    for (int i = 0; i < 4; ++i) {
        m_poller.PollBattery(1);
    }
    ASSERT_FALSE(m_poller.Alive(1));
    Sim("fault silence off");

    m_poller.PollBattery(0);
    m_poller.DecodeBattery(0);
    EXPECT_TRUE(m_snapshot.dcInput) << "one decode without DC input is not enough";
    EXPECT_EQ(m_poller.DcOffCount(), 1);
    m_poller.PollBattery(0);
    m_poller.DecodeBattery(0);
    EXPECT_FALSE(m_snapshot.dcInput);
    EXPECT_EQ(m_poller.DcOffCount(), 0);
}

// There is one counter for the module, not one for each pack, so a single cycle over both packs is
// enough to reach 2. Switching on needs no such confirmation.
TEST_F(PollerTest, DcOffCountIsSharedByBothPacks) {
    Cycle();
    Sim("dc off");
    Cycle();  // A's decode counts 1, B's decode 2
    EXPECT_FALSE(m_snapshot.dcInput);
    Sim("dc on");
    Cycle();
    EXPECT_TRUE(m_snapshot.dcInput) << "bit 8 set switches DC input on at once";
}

// The shutdown takes two phases. While the bit is set the poller acknowledges and remembers that
// it has answered; m_shutdown is set only after a later cycle finds the bit gone. Both packs
// report the same bit, so the remembered answer keeps pack B from sending a second
// acknowledgement.
TEST_F(PollerTest, ShutdownRequestIsAnsweredOnceAndEndsWhenWithdrawn) {
    Cycle();
    Sim("shutdown request");
    Cycle();
    EXPECT_EQ(RequestsFor(command::kShutdownAck), 1) << "once, though both packs saw the bit";
    EXPECT_TRUE(m_poller.ShutdownRequestAnswered());
    EXPECT_FALSE(m_shutdown.load());
    Cycle();
    EXPECT_TRUE(m_shutdown.load());
    EXPECT_EQ(RequestsFor(command::kShutdownAck), 1);
}

// A bit that stays set is answered again in each new cycle, which gives four acknowledgements for
// four cycles, and m_shutdown waits all that time.
TEST_F(PollerTest, RequestStillStandingAfterTheAnswerIsAnsweredOnceACycle) {
    Cycle();
    Sim("shutdown request 20");  // bit 6 stays set 20 s after the acknowledgement
    for (int i = 0; i < 4; ++i) {
        Cycle();
        EXPECT_FALSE(m_shutdown.load()) << "cycle " << i;
    }
    EXPECT_EQ(RequestsFor(command::kShutdownAck), 4);
    // Advances the full hold time after the last acknowledgement, so the next cycle finds the bit
    // clear.
    m_clock.Advance(std::chrono::seconds(20));
    Cycle();
    EXPECT_TRUE(m_shutdown.load());
}

// The poller gets no sign that its answer was lost except that the bit remains set. Answering
// again in the next cycle is what lets the module withdraw the request and the shutdown go ahead.
TEST_F(PollerTest, LostAcknowledgementIsSentAgainAndTheShutdownFollows) {
    Cycle();
    Sim("shutdown request");
    // Checks the simulator's reply, because a rejected fault command would leave the line healthy
    // and the later counts would then mislead.
    ASSERT_EQ(Sim("fault deaf 1 0x68"), "ok");
    Cycle();
    EXPECT_EQ(m_device.Module().shutdownAcks, 0) << "the first answer was lost";
    Cycle();
    EXPECT_EQ(m_device.Module().shutdownAcks, 1);
    const Bytes ack{0x02, 0x01, 0x68, 0x6B, 0x0D};
    // Two frames were written but one was taken by the device, which is why this counts the port's
    // writes and the lines above ask the module.
    EXPECT_EQ(std::count(m_port.Writes().begin(), m_port.Writes().end(), ack), 2);
    Cycle();
    EXPECT_TRUE(m_shutdown.load());
}

TEST_F(PollerTest, ReadOnlyPollerNeverAnswersTheRequestNorSendsOptions) {
    BatteryPoller reader(m_link, m_clock, m_snapshot, &m_options, m_comok, m_shutdown,
                         BatteryPoller::Mode::kReadOnly);
    m_comok.store(true);
    m_options.requested[ModuleOption::kBuzzer] = false;
    Sim("shutdown request");
    for (int i = 0; i < 3; ++i) {
        test::PollCycle(reader);
    }
    EXPECT_TRUE(m_snapshot.present[0]) << "it still reads and decodes";
    const std::vector<std::uint8_t> allowed{command::kSelectA, command::kSelectB};
    for (const auto& request : m_device.Requests()) {
        const bool poll = std::any_of(kPollCommands.begin(), kPollCommands.end(),
                                      [&](const auto& c) { return c.code == request[0]; });
        EXPECT_TRUE(poll || std::count(allowed.begin(), allowed.end(), request[0]) == 1)
            << "request 0x" << std::hex << int(request[0]);
    }
    EXPECT_TRUE(m_device.Module().shutdownRequested) << "the monitor's to answer";
    EXPECT_FALSE(m_shutdown.load());
}

// Pins the bytes of the acknowledgement: 0x02 + 0x01 + 0x68 = 0x6B, in the same framing as the
// poll requests.
TEST_F(PollerTest, ShutdownAcknowledgementFrameIsTheSameAsSend) {
    Cycle();
    Sim("shutdown request");
    Cycle();
    const Bytes ack{0x02, 0x01, 0x68, 0x6B, 0x0D};
    EXPECT_EQ(std::count(m_port.Writes().begin(), m_port.Writes().end(), ack), 1);
}

TEST_F(PollerTest, ReportsTheModuleOptionsToTheSwitches) {
    const auto last = [this](ModuleOption o) { return m_options.reported[o].back(); };
    Sim("option buzzer on");
    Sim("option lan off");
    Sim("option power on");
    Cycle();
    EXPECT_TRUE(last(ModuleOption::kBuzzer)) << "sounding";
    EXPECT_FALSE(last(ModuleOption::kLan));
    EXPECT_TRUE(last(ModuleOption::kPower));
    Sim("option buzzer off");
    Sim("option lan on");
    Sim("option power off");
    Cycle();
    EXPECT_FALSE(last(ModuleOption::kBuzzer));
    EXPECT_TRUE(last(ModuleOption::kLan));
    EXPECT_FALSE(last(ModuleOption::kPower));
}

TEST_F(PollerTest, IgnoreFlagKeepsTheModuleOffThatSwitchOnly) {
    m_poller.OnIgnoreMessage(ModuleOption::kBuzzer, true);
    Sim("option buzzer off");
    Sim("option lan on");
    Cycle();
    EXPECT_TRUE(m_options.reported[ModuleOption::kBuzzer].empty());
    EXPECT_FALSE(m_options.reported[ModuleOption::kLan].empty());

    m_poller.OnIgnoreMessage(ModuleOption::kBuzzer, false);
    Cycle();
    ASSERT_FALSE(m_options.reported[ModuleOption::kBuzzer].empty());
    EXPECT_FALSE(m_options.reported[ModuleOption::kBuzzer].back());
}

TEST_F(PollerTest, OptionRequestWaitsForComok) {
    m_options.requested[ModuleOption::kBuzzer] = false;  // silence the buzzer
    m_poller.PollBattery(0);
    EXPECT_EQ(RequestsFor(command::kBuzzerOff), 0);
    EXPECT_TRUE(m_options.requested[ModuleOption::kBuzzer].has_value());

    m_comok.store(true);
    m_poller.PollBattery(0);
    EXPECT_EQ(RequestsFor(command::kBuzzerOff), 1);
    EXPECT_FALSE(m_options.requested[ModuleOption::kBuzzer].has_value());
    EXPECT_FALSE(m_device.Module().buzzerEnabled);
}

TEST_F(PollerTest, ClickWhileTheCommandIsOnTheLineIsSentAtTheNextPoll) {
    m_comok.store(true);
    m_options.requested[ModuleOption::kBuzzer] = false;
    m_options.onTake = [this] {
        m_options.onTake = nullptr;
        m_options.requested[ModuleOption::kBuzzer] = true;  // the user clicks again
    };
    m_poller.PollBattery(0);
    EXPECT_EQ(RequestsFor(command::kBuzzerOff), 1);
    EXPECT_TRUE(m_options.requested[ModuleOption::kBuzzer].has_value())
        << "the second click is pending";
    m_poller.PollBattery(0);
    EXPECT_EQ(RequestsFor(command::kBuzzerOn), 1);
    EXPECT_TRUE(m_device.Module().buzzerEnabled);
}

struct OptionCommandCase {
    const char* name;
    ModuleOption option;
    bool on;  // for the buzzer, sounding
    std::uint8_t code;
};

void PrintTo(const OptionCommandCase& c, std::ostream* os) {
    *os << c.name;
}

class OptionCommands : public PollerTest, public testing::WithParamInterface<OptionCommandCase> {};

TEST_P(OptionCommands, SendTheCommandForTheSwitchValue) {
    const OptionCommandCase& c = GetParam();
    m_comok.store(true);
    m_options.requested[c.option] = c.on;
    const auto start = m_clock.Now();
    m_poller.PollBattery(0);
    EXPECT_EQ(RequestsFor(c.code), 1);
    EXPECT_FALSE(m_options.requested[c.option].has_value());
    // A poll with one option command takes 100 ms more than a plain one.
    EXPECT_GE(m_clock.Now() - start, milliseconds(1710));
}

INSTANTIATE_TEST_SUITE_P(
    Switches, OptionCommands,
    testing::Values(OptionCommandCase{"buzzer_on", ModuleOption::kBuzzer, true, 0x43},
                    OptionCommandCase{"buzzer_off", ModuleOption::kBuzzer, false, 0x44},
                    OptionCommandCase{"power_on", ModuleOption::kPower, true, 0x45},
                    OptionCommandCase{"power_off", ModuleOption::kPower, false, 0x46},
                    OptionCommandCase{"lan_on", ModuleOption::kLan, true, 0x47},
                    OptionCommandCase{"lan_off", ModuleOption::kLan, false, 0x48}),
    [](const auto& info) { return std::string(info.param.name); });

// Both packs are decoded in one cycle and expect opposite flags, so an index mixed up between them
// would fail. At 62 degrees B exceeds both temperature limits, and the higher flag doesn't replace
// the lower one.
TEST_F(PollerTest, FlagsFollowTheStatusWord) {
    Sim("set B temperature 62");
    Sim("set B voltage 8000");  // below class 1's 9 V
    Sim("set A capacity 50");
    Sim("charge 2");
    Cycle();
    EXPECT_TRUE(m_snapshot.over60[1]);
    EXPECT_TRUE(m_snapshot.over45[1]);
    EXPECT_TRUE(m_snapshot.voltageLow[1]);
    EXPECT_FALSE(m_snapshot.voltageHigh[1]);
    EXPECT_TRUE(m_snapshot.full[1]);
    EXPECT_TRUE(m_snapshot.charging[0]);
    EXPECT_FALSE(m_snapshot.full[0]);
    EXPECT_FALSE(m_snapshot.over45[0]);
}

// A module that reports no class gives -1, which stays distinct from the valid class 0.
TEST_F(PollerTest, VoltageClassFollowsTheFirstClassBitInOrder) {
    Sim("set A class 2");
    Sim("set B class none");
    Cycle();
    EXPECT_EQ(m_snapshot.voltageClass[0], 2);
    EXPECT_EQ(m_snapshot.voltageClass[1], -1);
    Sim("set A class 0");
    Cycle();
    EXPECT_EQ(m_snapshot.voltageClass[0], 0);
}

// ResetPack clears only part of a pack's state. After it, voltage reads 0 and the pack is absent,
// yet voltageLow and the class still hold what the last decode found, so they can't be taken as
// describing the cleared values.
TEST_F(PollerTest, ResetPackKeepsVoltageLowClassFirmwareAndDcInput) {
    Sim("set A voltage 5000");
    Cycle();
    ASSERT_TRUE(m_snapshot.voltageLow[0]);
    m_snapshot.ResetPack(0);
    EXPECT_EQ(m_snapshot.values[0].chemistry, "None");
    EXPECT_EQ(m_snapshot.values[0].voltage, 0);
    EXPECT_FALSE(m_snapshot.present[0]);
    EXPECT_TRUE(m_snapshot.voltageLow[0]);
    EXPECT_EQ(m_snapshot.voltageClass[0], 1);
    EXPECT_EQ(m_snapshot.values[0].firmwareVersion, 0x21);
    EXPECT_TRUE(m_snapshot.dcInput);
}

}  // namespace
}  // namespace korvel
