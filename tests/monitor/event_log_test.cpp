/*
 * Follows module states from the snapshot to the log line, and on to the journal fields and the
 * low-capacity shutdown rule. The logger tests set a snapshot, run a cycle that reports both
 * packs, and compare the complete list of lines, so an extra line fails as surely as a missing
 * one. Log time and elapsed time are separate here: a fixed function stamps the lines, while a
 * virtual clock measures how long a cut lasts. The power cut, the journal entries and the shutdown
 * rule are also tested on their own, without a logger.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "monitor/event_journal.h"
#include "monitor/event_logger.h"
#include "monitor/low_capacity_rule.h"
#include "monitor/sys_log.h"
#include "platform/virtual_clock.h"

namespace korvel {
namespace {

// Stamps are checked as local time, so the zone is fixed to UTC before each test; tzset makes the
// C library take up the changed variable.
class TimeZone : public testing::Test {
protected:
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
};

using SysLogTest = TimeZone;

TEST_F(SysLogTest, LineIsStampThenTextEachOnItsOwnRow) {
    CSysLog log([] { return std::time_t{1236063909}; });  // 2009-03-03 07:05:09 UTC
    // The stamp carries its own newline. That is what puts the text on a second row, with three
    // spaces before each row in the history entry below.
    EXPECT_EQ(log.FormatTimestamp(), "2009/03/03   -  07:05:09\n");
    log.WriteLine("DC Input On", CSysLog::kNotice);
    ASSERT_EQ(log.History().size(), 1u);
    EXPECT_EQ(log.History()[0],
              (LogEntry{.line = "   2009/03/03   -  07:05:09\n   DC Input On", .mark = 0}));
    log.ClearHistory();
    EXPECT_TRUE(log.History().empty());
}

TEST_F(SysLogTest, ARemovedListenerHearsNothingMoreAndTheOthersGoOn) {
    CSysLog log([] { return std::time_t{0}; });
    std::vector<std::string> first;
    std::vector<std::string> second;
    // The number returned here is the only handle for removing the listener later; the second
    // listener's number is not needed.
    const std::size_t number = log.AddListener([&](const LogEvent& e) { first.push_back(e.text); });
    log.AddListener([&](const LogEvent& e) { second.push_back(e.text); });
    log.WriteLine("one", CSysLog::kNotice);
    log.RemoveListener(number);
    log.WriteLine("two", CSysLog::kNotice);
    EXPECT_EQ(first, std::vector<std::string>{"one"});
    EXPECT_EQ(second, (std::vector<std::string>{"one", "two"}));
}

// Each call records the history size at that moment. "add:0" then "select:1" pins the order: the
// view gets the line, the history grows, and only then is the last line selected.
TEST_F(SysLogTest, ViewSeesTheLineBeforeTheHistoryAndThenSelectsIt) {
    struct OrderView final : LogView {
        explicit OrderView(CSysLog& log) : log(log) {}
        void AddLine(const std::string&, int) override {
            calls.push_back("add:" + std::to_string(log.History().size()));
        }
        void SelectLastLine() override {
            calls.push_back("select:" + std::to_string(log.History().size()));
        }
        CSysLog& log;
        std::vector<std::string> calls;
    };
    CSysLog log;
    OrderView view(log);
    log.SetView(&view);
    log.WriteLine("x", 0);
    EXPECT_EQ(view.calls, (std::vector<std::string>{"add:0", "select:1"}));
}

class EventLoggerTest : public TimeZone {
protected:
    // Strips the stamp from each entry: the last newline is followed by three spaces, so four
    // characters on from it the text begins. "   2009/03/03   -  07:05:09\n   DC Input On" gives
    // "DC Input On". A text with a newline of its own would lose its first row.
    std::vector<std::pair<std::string, int>> Lines() const {
        std::vector<std::pair<std::string, int>> out;
        for (const auto& e : m_log.History()) {
            out.emplace_back(e.line.substr(e.line.rfind('\n') + 4), e.mark);
        }
        return out;
    }
    // One poll of the module, pack A's turn and then pack B's, with the same snapshot. The DC
    // state is offered twice per cycle and must still give a single line.
    void Cycle(bool answering = true) {
        const EventLogger::Reported reported{.dcInput = answering, .packs = {answering, answering}};
        m_events.LogStateChanges(0, m_s, reported);
        m_events.LogStateChanges(1, m_s, reported);
    }

    // The order of these members matters: the logger is built from the log and the clock, so both
    // have to be declared before it.
    CSysLog m_log{[] { return std::time_t{0}; }};
    VirtualClock m_clock;
    EventLogger m_events{m_log, m_clock};
    BatterySnapshot m_s;
};

using Lines = std::vector<std::pair<std::string, int>>;

// Until the module answers, and while it is silent or its port closed, the snapshot's DC
// off and missing packs are not the module's word: no line, no hook, no history event.
TEST_F(EventLoggerTest, OnlyTheModulesAnswersWriteLines) {
    Cycle(false);
    Cycle(false);
    EXPECT_TRUE(Lines().empty());
    Cycle();
    // The alias needs its full name because the fixture's own Lines() hides it here. The packs
    // have never been seen, so their absence gives no "Off" line.
    EXPECT_EQ(Lines(), (::korvel::Lines{{"DC Input Off", 1}})) << "the module says so";

    m_s.dcInput = true;
    m_s.present = {true, true};
    Cycle();
    const std::size_t before = Lines().size();
    m_s.ResetPack(0);
    m_s.ResetPack(1);
    m_s.dcInput = false;
    Cycle(false);
    Cycle(false);
    EXPECT_EQ(Lines().size(), before) << "a silent module is no cut and no pulled pack";
    m_s.dcInput = true;
    m_s.present = {true, true};
    // The state equals the last one the module reported, so nothing is new. Comparing with the
    // previous snapshot instead would log DC input and both packs again.
    Cycle();
    EXPECT_EQ(Lines().size(), before) << "nor is its return a new connection";
}

// Pack B was never present, so it gets no line, and "is full" comes after the line that announces
// its pack.
TEST_F(EventLoggerTest, ModuleWithPackAOnlyAppearsInOrder) {
    m_s.dcInput = true;
    m_s.present = {true, false};
    m_s.full = {true, false};
    Cycle();
    EXPECT_EQ(Lines(),
              (::korvel::Lines{{"DC Input On", 0}, {"Battery A On", 0}, {"Battery A is full", 0}}));
}

TEST_F(EventLoggerTest, RemovalAndReturnOfAPack) {
    m_s.dcInput = true;
    m_s.present = {true, true};
    Cycle();
    m_s.present = {false, true};
    Cycle();
    // The second cycle with the pack still away must add nothing: lines mark changes, not states.
    Cycle();
    m_s.present = {true, true};
    Cycle();
    EXPECT_EQ(Lines(), (::korvel::Lines{{"DC Input On", 0},
                                        {"Battery A On", 0},
                                        {"Battery B On", 0},
                                        {"Battery A Off", 1},
                                        {"Battery A On", 0}}));
}

TEST_F(EventLoggerTest, LowMemoryIsKeptWhileThePackIsAway) {
    m_s.present = {true, false};
    m_s.capacityLow = {true, false};
    Cycle();
    m_s.present = {false, false};
    // The flag clears here only because the pack is gone, so the logger must not forget that it
    // has already warned. The return below gives "Battery A On" without a second low line.
    m_s.capacityLow = {false, false};
    Cycle();
    m_s.present = {true, false};
    m_s.capacityLow = {true, false};
    Cycle();
    // Now the pack is present and not low, which does clear the memory; the next low reading is
    // logged again.
    m_s.capacityLow = {false, false};
    Cycle();
    m_s.capacityLow = {true, false};
    m_s.over60 = {true, false};
    Cycle();
    EXPECT_EQ(Lines(), (::korvel::Lines{{"DC Input Off", 1},
                                        {"Battery A On", 0},
                                        {"Battery A capacity low", 1},
                                        {"Battery A Off", 1},
                                        {"Battery A On", 0},
                                        {"Battery A capacity low", 1},
                                        {"Battery A temperature is over 60C", 1}}));
}

// When DC input returns after a cut the module reported, the line says how long it lasted
// and what it took from each pack; a closed port (the module silent) is no cut.
TEST_F(EventLoggerTest, DcInputBackAfterACutSaysHowLongAndWhatEachPackGave) {
    m_s.dcInput = true;
    m_s.present = {true, true};
    m_s.values[0].capacity = 96;
    m_s.values[1].capacity = 95;
    Cycle();
    m_s.dcInput = false;
    Cycle();
    // The cut runs from the cycle that reported DC off to the one that reports it back: 12 * 60 +
    // 40 = 760 s, read as "12 min 40 s". The percentages are those of the same two cycles.
    m_clock.Advance(std::chrono::seconds(12 * 60 + 40));
    m_s.values[0].capacity = 71;
    m_s.values[1].capacity = 68;
    m_s.dcInput = true;
    Cycle();
    // DC is off in the snapshot but nothing is reported, so no cut begins. The count stays at
    // five: DC on, two packs on, DC off, DC back.
    m_s.dcInput = false;
    Cycle(false);
    m_s.dcInput = true;
    Cycle();
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[4],
              (std::pair<std::string, int>{
                  "DC Input On after 12 min 40 s; A 96 % \u2192 71 %, B 95 % \u2192 68 %", 0}));
}

// The energy each pack gave, added cycle by cycle over the cut: none for a pack that
// charged from the other, and none at all for a cut carried over a restart.
TEST(PowerCut, TheEnergyEachPackGaveIsAddedOverTheCut) {
    BatterySnapshot s;
    s.present = {true, true};
    s.values[0].capacity = 90;  // 24 W
    s.values[0].voltage = 12000;
    s.values[0].current = -2000;
    s.values[1].capacity = 80;  // charging from the other
    s.values[1].voltage = 12000;
    s.values[1].current = 500;
    PowerCut cut;
    Clock::time_point at{};
    cut.Begin(at, s);
    for (int i = 0; i < 360; ++i) {  // half an hour of 5 s cycles
        at += std::chrono::seconds(5);
        cut.Sample(at, s);
    }
    s.values[0].capacity = 70;
    EXPECT_EQ(cut.End(at, s),
              "DC Input On after 30 min 0 s; A 90 % \u2192 70 % (12.0 Wh), B 80 % \u2192 80 %");

    PowerCut restored;
    // Restoring brings back the start time and the percentages but no energy. Pack A still draws
    // 24 W here, which over 10 minutes would be 4 Wh, yet no figure may appear, since it would
    // cover only part of the cut.
    restored.Restore(at, {90, 80});
    restored.Sample(at + std::chrono::minutes(10), s);
    EXPECT_EQ(restored.End(at + std::chrono::minutes(10), s),
              "DC Input On after 10 min 0 s; A 90 % \u2192 70 %, B 80 % \u2192 80 %")
        << "what it gave before the restart is not known";
}

// From one hour on the seconds are dropped: 26 * 3600 + 125 s is 26 h 2 min 5 s and reads "26 h 2
// min". Hours are not turned into days, and zero still gives a text.
TEST(PowerCut, DurationsReadAsAPersonWouldSayThem) {
    for (const auto& [seconds, text] :
         std::vector<std::pair<int, std::string>>{{0, "0 s"},
                                                  {59, "59 s"},
                                                  {60, "1 min 0 s"},
                                                  {3599, "59 min 59 s"},
                                                  {3600, "1 h 0 min"},
                                                  {26 * 3600 + 125, "26 h 2 min"}}) {
        EXPECT_EQ(PowerCut::Duration(std::chrono::seconds(seconds)), text);
    }
}

// The numbers are syslog levels, where a lower one is graver: 3 error, 4 warning, 5 notice. Pack
// off and shutdown carry the same mark but different levels, so the kind decides. The pack field
// appears only for an event that names a pack, index 1 as "B".
TEST(EventJournal, EntriesNameTheEventAndPackWithAPriorityByKind) {
    struct Case {
        LogEvent event;
        int priority;
        std::vector<std::string> fields;
    };
    const std::vector<Case> cases{
        {{.kind = EventKind::kPackOff, .text = "Battery B Off", .mark = 1, .pack = 1},
         4,
         {"KORVEL_EVENT=pack-off", "KORVEL_PACK=B"}},
        {{.kind = EventKind::kDcOn, .text = "DC Input On", .mark = 0}, 5, {"KORVEL_EVENT=dc-on"}},
        {{.kind = EventKind::kShutdown, .text = "Powering the computer off", .mark = 1},
         3,
         {"KORVEL_EVENT=shutdown"}},
        {{.kind = EventKind::kModuleLost, .text = "not answering", .mark = 1},
         3,
         {"KORVEL_EVENT=module-lost"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EventJournal::Priority(c.event), c.priority) << c.event.text;
        EXPECT_EQ(EventJournal::Fields(c.event), c.fields) << c.event.text;
    }
}

struct RuleCase {
    const char* name;
    int threshold;
    bool dc;
    std::array<bool, 2> present;
    std::array<int, 2> capacity;
    // Which packs the module has reported, as opposed to those present now; with neither set, the
    // rule goes by the packs present.
    std::array<bool, 2> reported;
    bool holds;
};
// gtest finds this by argument lookup and prints the case name on a failure, instead of the bytes
// of the struct.
void PrintTo(const RuleCase& c, std::ostream* os) {
    *os << c.name;
}

class LowCapacity : public testing::TestWithParam<RuleCase> {};

TEST_P(LowCapacity, ShutsDownOnTheThirdCycleInARow) {
    const RuleCase& c = GetParam();
    LowCapacityRule rule;
    rule.SetThreshold(c.threshold);
    rule.SetReportedPacks(c.reported);
    BatterySnapshot s;
    s.dcInput = c.dc;
    s.present = c.present;
    s.values[0].capacity = static_cast<std::uint16_t>(c.capacity[0]);
    s.values[1].capacity = static_cast<std::uint16_t>(c.capacity[1]);
    // The first two cycles must stay false even in the cases that hold; only the third in a row
    // may ask for the shutdown.
    EXPECT_FALSE(rule.Apply(s));
    EXPECT_FALSE(rule.Apply(s));
    EXPECT_EQ(rule.Apply(s), c.holds);
}

// Every reported pack has to be below the threshold: 3 and 50 against 5 does not hold, 3 and 4
// does. A reported pack that has gone counts as empty, so A at 3 with B lost holds, but with no
// pack present at all the rule does not. The comparison is strict, so 20 against 20 is not low.
INSTANTIATE_TEST_SUITE_P(
    Cases, LowCapacity,
    testing::Values(
        RuleCase{"a_alone_below", 20, false, {true, false}, {19, 0}, {true, false}, true},
        RuleCase{"at_the_threshold_is_not_below",
                 20,
                 false,
                 {true, false},
                 {20, 0},
                 {true, false},
                 false},
        RuleCase{"dc_input_present", 20, true, {true, false}, {3, 0}, {true, false}, false},
        RuleCase{
            "b_installed_still_half_full", 5, false, {true, true}, {3, 50}, {true, true}, false},
        RuleCase{"both_below", 5, false, {true, true}, {3, 4}, {true, true}, true},
        RuleCase{
            "lost_pack_b_counts_as_empty", 5, false, {true, false}, {3, 0}, {true, true}, true},
        RuleCase{"module_with_pack_b_only", 5, false, {false, true}, {0, 4}, {false, true}, true},
        RuleCase{"no_pack_present", 5, false, {false, false}, {0, 0}, {true, true}, false},
        RuleCase{"nothing_reported_uses_packs_present",
                 5,
                 false,
                 {true, false},
                 {60, 0},
                 {false, false},
                 false},
        RuleCase{"nothing_reported_and_present_pack_low",
                 5,
                 false,
                 {true, false},
                 {2, 0},
                 {false, false},
                 true}),
    [](const auto& info) { return std::string(info.param.name); });

// One low cycle, then DC input, which sets the count to 0. Three more low cycles are then needed.
// Had the count only paused at 1, the second of them would already be the third and return true.
// No threshold is set, so the rule's default has to lie above the capacity of 2.
TEST(LowCapacityRule, DcInputReturningResetsTheCount) {
    LowCapacityRule rule;
    rule.SetReportedPacks({true, false});
    BatterySnapshot s;
    s.present = {true, false};
    s.values[0].capacity = 2;
    rule.Apply(s);
    s.dcInput = true;
    rule.Apply(s);
    EXPECT_EQ(rule.Count(), 0);
    s.dcInput = false;
    EXPECT_FALSE(rule.Apply(s));
    EXPECT_FALSE(rule.Apply(s));
    EXPECT_TRUE(rule.Apply(s));
}

}  // namespace
}  // namespace korvel
