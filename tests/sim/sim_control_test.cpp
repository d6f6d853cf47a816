/*
 * Text commands go into Execute, and the tests look for their effect in the simulated module, the
 * fault injector and the plugged flag that the control object was built on. An accepted command
 * answers "ok", and a refused one answers with a text that starts with "error: ". The
 * parameterised suite feeds in malformed lines and compares the state with a copy taken
 * beforehand.
 */
#include "sim/sim_control.h"

#include <gtest/gtest.h>

namespace korvel::sim {
namespace {

// The control object is declared last because members are built in order of declaration and
// destroyed in reverse: what it works on exists before it and outlives it.
class SimControlTest : public testing::Test {
protected:
    SimModule m_module;
    FaultInjector m_faults;
    std::atomic<bool> m_plugged{true};
    SimControl m_control{m_module, m_faults, m_plugged};
};

TEST_F(SimControlTest, CommandsChangeTheModule) {
    EXPECT_EQ(m_control.Execute("dc off"), "ok");
    // The pack letter is accepted in lower case too. A is index 0 of `packs` and B is index 1.
    EXPECT_EQ(m_control.Execute("pack b out"), "ok");
    EXPECT_EQ(m_control.Execute("set A capacity 42.5"), "ok");
    EXPECT_EQ(m_control.Execute("set A voltage 11000"), "ok");
    EXPECT_EQ(m_control.Execute("set A chemistry 0x4E"), "ok");
    EXPECT_EQ(m_control.Execute("type 2"), "ok");
    EXPECT_EQ(m_control.Execute("option power on"), "ok");
    EXPECT_EQ(m_control.Execute("unplug"), "ok");
    EXPECT_FALSE(m_module.dcInput);
    EXPECT_FALSE(m_module.packs[1].present);
    EXPECT_DOUBLE_EQ(m_module.packs[0].capacity, 42.5);
    EXPECT_EQ(m_module.VoltageOf(0), 11000);
    EXPECT_EQ(m_module.packs[0].chemistry, 0x4E);
    EXPECT_EQ(m_module.moduleType, 2);
    EXPECT_TRUE(m_module.powerOption);
    EXPECT_FALSE(m_plugged.load());
    // "auto" drops the fixed 11000, so VoltageOf goes back to a computed value. The check below
    // relies on that value not being 11000 at a capacity of 42.5.
    EXPECT_EQ(m_control.Execute("set A voltage auto"), "ok");
    EXPECT_NE(m_module.VoltageOf(0), 11000);
}

TEST_F(SimControlTest, TheCellModelIsSetUpByCommands) {
    for (const char* line : {"load 40", "noise 30 10", "set B cycles 900", "set B age 730",
                             "set B resistance 220", "set B optimism 1.6", "set A design 3000"}) {
        EXPECT_EQ(m_control.Execute(line), "ok") << line;
    }
    EXPECT_EQ(m_module.loadW, 40.0);
    EXPECT_EQ(m_module.noiseMa, 30.0);
    EXPECT_EQ(m_module.noiseMv, 10.0);
    EXPECT_EQ(m_module.packs[1].cell.cycles, 900.0);
    EXPECT_EQ(m_module.packs[1].cell.ageDays, 730.0);
    EXPECT_EQ(m_module.packs[1].cell.resistanceMohm, 220.0);
    // 1.6 has no exact binary form. Exact comparison works because the command's text and this
    // literal round to the same double.
    EXPECT_EQ(m_module.packs[1].cell.runTimeOptimism, 1.6);
    EXPECT_EQ(m_module.packs[0].cell.designMah, 3000.0);
    EXPECT_EQ(m_control.Execute("load off"), "ok");
    EXPECT_FALSE(m_module.loadW);
}

TEST_F(SimControlTest, FaultsAreArmed) {
    // The count comes first and the code second, and the code may be written in hexadecimal.
    EXPECT_EQ(m_control.Execute("fault drop 2 0x22"), "ok");
    EXPECT_EQ(m_faults.dropNext, 2);
    EXPECT_EQ(m_faults.dropCode, 0x22);
    EXPECT_EQ(m_control.Execute("fault stray 3 2"), "ok");
    EXPECT_EQ(m_faults.strayNext, 3);
    EXPECT_EQ(m_faults.strayCount, 2);
    // The number is in milliseconds.
    EXPECT_EQ(m_control.Execute("fault slow 150"), "ok");
    EXPECT_EQ(m_faults.slow, std::chrono::milliseconds(150));
    EXPECT_EQ(m_control.Execute("fault clear"), "ok");
    EXPECT_EQ(m_faults.dropNext, 0);
    EXPECT_EQ(m_faults.slow, Clock::duration::zero());
}

// The parameter comes in through WithParamInterface because SimControlTest already derives from
// testing::Test. TestWithParam would bring in that base a second time and make it ambiguous.
class BadCommand : public SimControlTest, public testing::WithParamInterface<const char*> {};

TEST_P(BadCommand, IsRefusedAndChangesNothing) {
    const SimModule before = m_module;
    const std::string answer = m_control.Execute(GetParam());
    EXPECT_EQ(answer.rfind("error: ", 0), 0u) << answer;
    // The alarm word gathers the DC input, the presence of both packs and the option bits, so one
    // comparison covers several commands of the list.
    EXPECT_EQ(m_module.AlarmWord(), before.AlarmWord());
    EXPECT_DOUBLE_EQ(m_module.packs[0].capacity, before.packs[0].capacity);
    EXPECT_EQ(m_faults.dropNext, 0);
}

// Several values sit just past a limit: 101 for a capacity, 256 and 0x100 for a byte, 0 where a
// positive number is needed. Others lack a word ("fault drop", "noise 30") or have one too many
// ("dc on extra").
INSTANTIATE_TEST_SUITE_P(Lines, BadCommand,
                         testing::Values("", "bogus", "dc maybe", "pack C in", "set A capacity 101",
                                         "set A capacity lots", "set A colour red", "type 256",
                                         "option fan on", "fault drop", "fault drop -1",
                                         "fault drop 1 0x100", "fault slow 99999", "dc on extra",
                                         "shutdown request soon", "load lots", "load -5",
                                         "noise 30", "set A optimism 0", "set A design 0"));

TEST_F(SimControlTest, StatusNeverShowsThePassword) {
    m_module.lan.password = "hunter2";
    const std::string status = m_control.Execute("status");
    EXPECT_EQ(status.find("hunter2"), std::string::npos);
    // Status must still say that a password is set. Without this check an empty answer would pass
    // the one above.
    EXPECT_NE(status.find("password set"), std::string::npos);
}

}  // namespace
}  // namespace korvel::sim
