// The monitor loop on the virtual clock against the simulated module behind the in-memory
// port.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "link/command_set.h"
#include "monitor/control_ids.h"
#include "monitor/pellam_dlg.h"
#include "monitor/product.h"
#include "monitor/status_values.h"
#include "platform/debug_trace.h"
#include "platform/message_box.h"
#include "platform/virtual_clock.h"
#include "sim/sim_device.h"
#include "sim/sim_port.h"
#include "tests/support/controller_rig.h"
#include "tests/support/request_hook_clock.h"
#include "tests/support/temp_dir.h"

namespace korvel {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

class MonitorLoop : public testing::Test {
protected:
    explicit MonitorLoop(int modulePort = 1) : m_port(m_device, m_clock, modulePort) {}

    void SetUp() override {
        // Without this the capacities would drift while virtual minutes pass, and tests that set
        // 19 % or expect a full pack would depend on how long they run.
        m_device.Module().chargeRate = 0.0;
        m_device.Module().drainRate = 0.0;
        m_dlg.ThreadStart();
        // Added after m_dlg is built, so m_events lacks any line its constructor might log; the
        // log's history has those too.
        m_rig.log.AddListener([this](const LogEvent& event) { m_events.push_back(event); });
    }

    std::string Sim(const std::string& command) { return m_device.Execute(command, m_clock.Now()); }

    // The controller's parts: the fixture's, on `port`, with `clock` instead of the virtual
    // clock when given.
    MonitorParts Parts(SerialPort& port, Clock* clock = nullptr) {
        return m_rig.Parts(port, clock != nullptr ? *clock : m_clock,
                           {.postClose = [this] { ++m_closeRequests; }});
    }

    // Cycles until `done` or `limit` cycles; returns the cycles run.
    int CyclesUntil(const std::function<bool()>& done, int limit) {
        for (int i = 1; i <= limit; ++i) {
            // The cycle runs before the test of `done`, so at least one is always run. A taken
            // power-off ends the loop as well, which lets a test pass a condition that is never
            // true and still get the number of the cycle that powered off.
            if (!m_dlg.RunCycle() || done()) {
                return i;
            }
        }
        // One more than the limit tells "never happened" from "happened in the last cycle": with a
        // limit of 20 the result is 21.
        return limit + 1;
    }

    // A pack's record in the settings, as the gauge stores it (cycles in hundredths).
    void StoreRecord(char pack, int firstMah, int fullMah, int cycles, int spans) {
        const std::string prefix = std::string("Pack") + pack;
        for (const auto& [key, value] : {std::pair{"FirstMah", firstMah},
                                         {"FullMah", fullMah},
                                         {"Cycles", cycles},
                                         {"Spans", spans}}) {
            ASSERT_TRUE(m_rig.settings.Write(prefix + key, value));
        }
    }

    // How many lines of the log begin with `start` and hold `holding`.
    long Said(const std::string& start, const std::string& holding = {}) const {
        const std::vector<std::string> texts = LogTexts();
        return std::count_if(texts.begin(), texts.end(), [&](const std::string& t) {
            return t.rfind(start, 0) == 0 && t.find(holding) != std::string::npos;
        });
    }

    std::vector<std::string> LogTexts() const {
        std::vector<std::string> texts;
        for (const auto& e : m_rig.log.History()) {
            // The text starts after the last line break and three more characters, hence 4 from
            // the break itself.
            texts.push_back(e.line.substr(e.line.rfind('\n') + 4));
        }
        return texts;
    }

    VirtualClock m_clock;
    sim::SimDevice m_device{m_clock.Now(), sim::Scenario{}};
    // Set in the constructor instead of here, because a derived fixture chooses the port the
    // module sits on.
    sim::SimPort m_port;
    test::ControllerRig m_rig{m_port};
    int m_closeRequests = 0;
    CPellamDlg m_dlg{Parts(m_port)};
    std::vector<LogEvent> m_events;  // as the log's listeners hear them
};

class ModuleOnPort3 : public MonitorLoop {
protected:
    ModuleOnPort3() : MonitorLoop(3) {}
};

// With no stored port the scan takes one port a cycle. The view is given list indexes, one less
// than the port number, so ports 1, 2 and 3 show as 0, 1 and 2.
TEST_F(ModuleOnPort3, FirstRunScansFromPortOneAndStoresTheFoundPort) {
    const int cycles = CyclesUntil([this] { return m_dlg.PortFound(); }, 20);
    EXPECT_EQ(cycles, 3);
    EXPECT_EQ(m_rig.view.portItems, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(m_dlg.CurrentPort(), 3);
    EXPECT_EQ(m_rig.settings.Read("VALUE"), 3);
    EXPECT_TRUE(m_dlg.Identified());
    EXPECT_TRUE(m_dlg.ComOk());
    EXPECT_EQ(m_rig.view.portStatus.back(), "  COM 3  is  Connected");
}

TEST_F(ModuleOnPort3, StoredPortThatAnswersIsNotScannedOrRewritten) {
    // Written after ThreadStart and still honoured: the stored port is read when the search
    // begins. Settings such as LowCapacity are read at construction and need a new controller.
    ASSERT_TRUE(m_rig.settings.Write("VALUE", 3));
    struct stat before {};
    ::stat(m_rig.settings.FilePath().c_str(), &before);
    EXPECT_EQ(CyclesUntil([this] { return m_dlg.PortFound(); }, 5), 1);
    EXPECT_EQ(m_rig.view.portItems, std::vector<int>{2});
    struct stat after {};
    ::stat(m_rig.settings.FilePath().c_str(), &after);
    // The value alone could not show a rewrite, since the same 3 would be stored again; a settings
    // file that was replaced has another inode.
    EXPECT_EQ(before.st_ino, after.st_ino) << "VALUE must not be written again";
}

TEST_F(ModuleOnPort3, SilentStoredPortIsTriedThreeTimesThenTheScanStarts) {
    ASSERT_TRUE(m_rig.settings.Write("VALUE", 7));
    CyclesUntil([this] { return m_dlg.PortFound(); }, 20);
    EXPECT_EQ(m_rig.view.portItems, (std::vector<int>{6, 6, 6, 0, 1, 2}));
    EXPECT_EQ(m_rig.settings.Read("VALUE"), 3) << "a scanned port is stored";
}

// The port map reaches 256, and hot-plug names such ports: each is stored and read back
// whole. Earlier versions stored the number sign-extended from 8 bits.
TEST_F(MonitorLoop, PortsAbove127AreStoredAndReadBackWhole) {
    struct Case {
        int port;
        std::int32_t stored;
    };
    // The last case is the old form of port 200: as a signed 8-bit number it is 200 - 256 = -56,
    // and it must be read as 200 again.
    for (const Case c : {Case{128, 128}, Case{200, 200}, Case{256, 256}, Case{200, -56}}) {
        SCOPED_TRACE(c.stored);
        sim::SimPort port(m_device, m_clock, c.port);
        test::ControllerRig rig(port);
        ASSERT_TRUE(rig.settings.Write("VALUE", c.stored));
        CPellamDlg dlg(rig.Parts(port, m_clock));
        dlg.ThreadStart();
        dlg.RunCycle();
        EXPECT_EQ(rig.view.portItems, std::vector<int>{c.port - 1}) << "the stored port first";
        EXPECT_EQ(dlg.CurrentPort(), c.port);
    }

    sim::SimPort port(m_device, m_clock, 250);
    test::ControllerRig rig(port);
    CPellamDlg dlg(rig.Parts(port, m_clock));
    dlg.ThreadStart();
    // The scan covers ports 1 to 16, so a module on 250 is reached through the announcement, in a
    // single cycle.
    dlg.OnDeviceArrival("COM250");
    dlg.RunCycle();
    EXPECT_EQ(dlg.CurrentPort(), 250);
    EXPECT_EQ(rig.settings.Read("VALUE"), 250);
}

TEST_F(MonitorLoop, ScanWrapsFromSixteenBackToOne) {
    Sim("unplug");
    // One probe a cycle takes the scan through indexes 0 to 15 with nothing found. The module is
    // plugged in just before the seventeenth probe, which must be port 1 again.
    CyclesUntil([] { return false; }, 16);
    Sim("plug");
    EXPECT_EQ(CyclesUntil([this] { return m_dlg.PortFound(); }, 1), 1);
    ASSERT_EQ(m_rig.view.portItems.size(), 17u);
    EXPECT_EQ(m_rig.view.portItems[15], 15);
    EXPECT_EQ(m_rig.view.portItems[16], 0);
    EXPECT_EQ(m_dlg.CurrentPort(), 1);
}

TEST_F(MonitorLoop, SearchCycleAndPollCycleTakeTheirModelTimes) {
    // Makes the second cycle try port 1 once more. Without a stored port the scan would have moved
    // on to port 2, where the module is not.
    ASSERT_TRUE(m_rig.settings.Write("VALUE", 1));
    Sim("fault silence on");
    auto start = m_clock.Now();
    m_dlg.RunCycle();
    // 1000 ms pause, 320 ms probe of a silent port, 2000 ms with the port closed, 500 ms.
    EXPECT_EQ(m_clock.Now() - start, milliseconds(3820));
    Sim("fault silence off");
    m_dlg.RunCycle();  // finds and identifies
    ASSERT_TRUE(m_dlg.Identified());
    start = m_clock.Now();
    m_dlg.RunCycle();
    const auto cycle = m_clock.Now() - start;
    // 1000 ms, two polls of 610 + 100 + 9 x 100 ms (plus line time), 500 ms.
    EXPECT_GE(cycle, milliseconds(4720));
    // The waits add up to 1000 + 2 x 1610 + 500 = 4720 ms, which leaves under 80 ms for the bytes
    // on the line.
    EXPECT_LT(cycle, milliseconds(4800));
}

// The identification's wiring: the module's alarm word and type, read from the line,
// shape the sheet; a type that does not answer counts as type 1 (every function).
TEST_F(MonitorLoop, IdentificationShapesTheSheetFromTheModulesWordAndType) {
    // Has to happen before the first cycle, as the sheet is shaped from what the identification
    // reads. Taking out pack A sets bit 12 of the word, the one bit expected below.
    ASSERT_EQ(Sim("pack A out"), "ok");
    ASSERT_EQ(Sim("type 2"), "ok");
    m_dlg.RunCycle();
    ASSERT_EQ(m_rig.view.layouts.size(), 1u);
    EXPECT_EQ(m_rig.view.layouts[0], LayoutForModule(1U << 12, 2));
}

TEST_F(MonitorLoop, ModuleTypeThatDoesNotAnswerCountsAsEveryFunction) {
    ASSERT_EQ(Sim("type 0"), "ok");
    // The module would answer 0, so the 1 in the layout can come only from the fallback for a lost
    // reply.
    ASSERT_EQ(Sim("fault drop 1 0x6A"), "ok");
    m_dlg.RunCycle();
    ASSERT_EQ(m_rig.view.layouts.size(), 1u);
    EXPECT_EQ(m_rig.view.layouts[0].moduleType, 1);
    EXPECT_TRUE(m_rig.view.layouts[0].showPowerOption);
}

// The LAN page, which reads the module's network settings once it shows, comes with the
// layout of a module that has a network interface, once.
TEST_F(MonitorLoop, ModuleWithLanShowsItsLanPageOnce) {
    for (const auto& [type, lanPage] :
         std::vector<std::pair<const char*, bool>>{{"1", true}, {"2", true}, {"0", false}}) {
        test::ControllerRig rig(m_port);
        sim::SimDevice device(m_clock.Now(), sim::Scenario{});
        sim::SimPort port(device, m_clock);
        device.Execute(std::string("type ") + type, m_clock.Now());
        CPellamDlg dlg(rig.Parts(port, m_clock));
        dlg.ThreadStart();
        dlg.RunCycle();
        dlg.RunCycle();
        ASSERT_EQ(rig.view.layouts.size(), 1u) << "type " << type;
        EXPECT_EQ(rig.view.layouts[0].Shows(TabKind::kLan), lanPage) << "type " << type;
    }
}

TEST_F(MonitorLoop, FailedAlarmReadAtIdentificationKeepsTheStartPagesAndPolls) {
    std::vector<std::string> traces;
    DebugTrace::SetSink([&traces](std::string_view t) { traces.emplace_back(t); });
    // One reply is dropped, that to the alarm read of the identification; the later polls get
    // theirs, so the pack is present at the end of the same cycle.
    Sim("fault drop 1 0x40");
    m_dlg.RunCycle();
    // The sink writes into a local vector, so it is taken away before the checks, where a failed
    // one could leave a dangling reference behind.
    DebugTrace::SetSink(nullptr);
    EXPECT_TRUE(m_rig.view.layouts.empty());
    EXPECT_TRUE(m_dlg.Identified());
    EXPECT_TRUE(m_dlg.Snapshot().present[0]) << "polling started";
    EXPECT_NE(std::find(traces.begin(), traces.end(), "Read command 0x40 from MCU error"),
              traces.end());
}

TEST_F(MonitorLoop, BridgeOfTheCurrentPortHidesThePortSelection) {
    // The bridge listed first belongs to COM4, so a lookup that stopped at the first entry would
    // miss the one on the current port COM1.
    m_rig.devices.devices = {
        {.devnode = "/dev/ttyUSB9", .friendlyName = "Prolific PL2303 (COM4)"},
        {.devnode = "/dev/ttyUSB0",
         .friendlyName = "Silicon Labs CP2102 USB to UART Bridge Controller (COM1)"}};
    m_dlg.RunCycle();
    EXPECT_EQ(m_rig.view.portSelection, std::vector<bool>{false});
    EXPECT_EQ(m_rig.view.indicatorPictures, std::vector<int>{288});
}

TEST_F(MonitorLoop, DeviceListFailureIsShownOnceAndThePortSelectionStays) {
    std::vector<std::string> boxes;
    MessageBox::SetPresenter(
        [&boxes](const std::string& t, const std::string&) { boxes.push_back(t); });
    m_rig.devices.failWith = 13;
    m_dlg.RunCycle();
    // The second cycle is there to catch a repeated box: the list fails again if asked, but the
    // user must see the error once.
    m_dlg.RunCycle();
    MessageBox::SetPresenter(nullptr);
    EXPECT_EQ(boxes, std::vector<std::string>{"SetupDiGetClassDevs error = 13"});
    EXPECT_EQ(m_rig.view.portSelection, std::vector<bool>{true});
}

TEST_F(MonitorLoop, LogShowsDcInputThenThePacksInOrder) {
    // At 90 % pack B is on without being full, so its "is full" line is missing while A, left at
    // its starting level, has one.
    Sim("set B capacity 90");
    m_dlg.RunCycle();
    EXPECT_EQ(LogTexts(), (std::vector<std::string>{"DC Input On", "Battery A On",
                                                    "Battery A is full", "Battery B On"}));
}

TEST_F(MonitorLoop, DcCutPulledPackAndReturn) {
    m_dlg.RunCycle();
    Sim("dc off");
    m_dlg.RunCycle();
    Sim("pack B out");
    m_dlg.RunCycle();
    Sim("pack B in");
    m_dlg.RunCycle();
    const auto texts = LogTexts();
    // The first cycle logs five lines, DC input and two for each full pack; what follows them
    // comes from the three changes. B returns with its charge and so is reported full a second
    // time.
    const std::vector<std::string> tail(texts.begin() + 5, texts.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"DC Input Off", "Battery B Off", "Battery B On",
                                              "Battery B is full"}));
}

// The desktop hears of a cut as it begins and of its end with its length; DC input found on
// at the start is no return, and a silent module is no cut.
TEST_F(MonitorLoop, ACutIsAnnouncedAndItsReturnWithItsLength) {
    using Said = std::vector<std::pair<std::string, Notice>>;
    m_dlg.RunCycle();
    EXPECT_EQ(m_rig.view.notices, Said{}) << "DC input on at the start";
    Sim("dc off");
    m_dlg.RunCycle();
    m_dlg.RunCycle();
    EXPECT_EQ(m_rig.view.notices, (Said{{EventLogger::kCutText, Notice::kDcOff}})) << "once";
    Sim("dc on");
    m_dlg.RunCycle();
    ASSERT_EQ(m_rig.view.notices.size(), 2u);
    const auto& [back, kind] = m_rig.view.notices[1];
    EXPECT_EQ(kind, Notice::kDcOn);
    EXPECT_EQ(back, LogTexts().back()) << "the log line's own words";
    EXPECT_EQ(back.rfind("DC Input On after ", 0), 0u) << back;
    EXPECT_TRUE(IsWarning(Notice::kDcOff));
    EXPECT_FALSE(IsWarning(Notice::kDcOn));
}

// What an event hook is given: each line's event, its pack and the readings of its cycle.
TEST_F(MonitorLoop, LinesNameTheirEventAndPackWithTheCyclesReadings) {
    Sim("set A capacity 80");
    Sim("set B capacity 70");
    m_dlg.RunCycle();
    m_events.clear();
    Sim("dc off");
    m_dlg.RunCycle();
    Sim("pack B out");
    m_dlg.RunCycle();
    Sim("shutdown request");
    CyclesUntil([] { return false; }, 3);

    struct Seen {
        EventKind kind;
        std::optional<int> pack;
        std::optional<bool> dc;
        std::array<std::optional<int>, 2> capacity;
        bool operator==(const Seen&) const = default;
    };
    std::vector<Seen> seen;
    for (const LogEvent& e : m_events) {
        seen.push_back({e.kind, e.pack, e.readings.dcInput, e.readings.capacity});
    }
    const std::vector<Seen> expected{
        {EventKind::kDcOff, std::nullopt, false, {80, 70}},
        {EventKind::kPackOff, 1, false, {80, std::nullopt}},
        {EventKind::kNote, std::nullopt, std::nullopt, {}},  // the module asks, answered
        {EventKind::kModuleRequest, std::nullopt, false, {80, std::nullopt}},
        {EventKind::kNote, std::nullopt, std::nullopt, {}},  // taken, with the port closed
    };
    ASSERT_EQ(seen.size(), expected.size()) << testing::PrintToString(LogTexts());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_TRUE(seen[i] == expected[i]) << "line " << i << ": " << m_events[i].text;
    }
    EXPECT_EQ(m_events[3].text, "The module asks for the power-off: the computer powers off");
}

// The memories a service keeps across its restart, here in memory.
struct KeptMemories final : EventMemoryStore {
    std::optional<EventMemories> Load() override { return kept; }
    void Save(const EventMemories& memories) override {
        kept = memories;
        ++saves;
    }
    std::optional<EventMemories> kept;
    int saves = 0;
};

// A restart in the same boot during a cut: the state found is no news (no second dc-off for
// the hooks and the history), the cut's return is told with the cut's start, and what did
// change while the monitor was stopped is logged.
TEST_F(MonitorLoop, ARestartDuringACutLogsOnlyWhatChanged) {
    KeptMemories memories;
    {
        MonitorParts parts = Parts(m_port);
        parts.memories = &memories;
        CPellamDlg before(std::move(parts));
        before.ThreadStart();
        before.RunCycle();
        Sim("dc off");
        before.RunCycle();
        before.RunCycle();
    }
    ASSERT_TRUE(memories.kept);
    EXPECT_EQ(memories.kept->dcInput, false);
    EXPECT_LE(memories.saves, 3) << "kept when it changes, not every cycle";
    m_events.clear();
    m_rig.view.notices.clear();
    Sim("pack B out");  // while no monitor runs
    MonitorParts parts = Parts(m_port);
    parts.memories = &memories;
    CPellamDlg after(std::move(parts));
    after.ThreadStart();
    after.RunCycle();
    after.RunCycle();
    std::vector<EventKind> kinds;
    for (const LogEvent& e : m_events) {
        kinds.push_back(e.kind);
    }
    EXPECT_EQ(kinds, std::vector<EventKind>{EventKind::kPackOff})
        << testing::PrintToString(LogTexts());
    Sim("dc on");
    after.RunCycle();
    ASSERT_FALSE(m_events.empty());
    EXPECT_EQ(m_events.back().kind, EventKind::kDcOn);
    EXPECT_EQ(m_events.back().text.rfind("DC Input On after ", 0), 0u) << m_events.back().text;
    EXPECT_NE(m_events.back().text.find("A 100 % \u2192"), std::string::npos)
        << "the capacity at the cut's start, before the restart: " << m_events.back().text;
    EXPECT_EQ(m_rig.view.Notices(Notice::kDcOn), std::vector<std::string>{m_events.back().text})
        << "the return of a cut begun before the restart is announced too";
    EXPECT_TRUE(m_rig.view.Notices(Notice::kDcOff).empty()) << "a cut found again is no news";
}

// Memories of another boot, or cut short, are none: the state found is logged as at a start.
TEST(EventMemoriesTest, OnlyAWholeFileOfThisBootIsTakenBack) {
    EventMemories m;
    m.dcInput = false;
    m.cutSince = 1797429900;
    m.cutCapacity = {96, std::nullopt};
    m.packs[0] = {.present = true, .full = false, .low = true, .hot = false};
    m.packs[1] = {.present = false};
    const std::string text = EventMemories::Format(m, "boot-1");
    EXPECT_EQ(EventMemories::Parse(text, "boot-1"), m);
    EventMemories unknown;
    EXPECT_EQ(EventMemories::Parse(EventMemories::Format(unknown, "boot-1"), "boot-1"), unknown);
    const std::vector<std::pair<std::string, std::string>> refused{
        {text, "boot-2"},
        {text, ""},
        {text.substr(0, text.size() - 4), "boot-1"},
        {text.substr(0, text.find("pack B")), "boot-1"},
        {"", "boot-1"},
        {std::string(text).replace(text.find("present"), 7, "charged"), "boot-1"},
    };
    for (const auto& [bad, boot] : refused) {
        EXPECT_EQ(EventMemories::Parse(bad, boot), std::nullopt) << bad << " / " << boot;
    }
}

// The hook must tell a restart's replay of the state from a return of power.
TEST_F(MonitorLoop, TheStartsReplayIsTheStartsAndLaterChangesAreTheModules) {
    m_dlg.RunCycle();
    Sim("dc off");
    m_dlg.RunCycle();
    std::vector<std::pair<EventKind, EventCause>> seen;
    for (const LogEvent& e : m_events) {
        seen.emplace_back(e.kind, e.cause);
    }
    // The first five lines describe a state found at the start, not a change. Only the cut after
    // it is put down to the module.
    EXPECT_EQ(seen, (std::vector<std::pair<EventKind, EventCause>>{
                        {EventKind::kDcOn, EventCause::kStart},
                        {EventKind::kPackOn, EventCause::kStart},
                        {EventKind::kPackFull, EventCause::kStart},
                        {EventKind::kPackOn, EventCause::kStart},
                        {EventKind::kPackFull, EventCause::kStart},
                        {EventKind::kDcOff, EventCause::kModule}}));
}

TEST_F(MonitorLoop, DeviceGoneShowsEmptyPacksWithinACycleAndPollingResumes) {
    m_dlg.RunCycle();
    ASSERT_TRUE(m_dlg.Snapshot().present[0]);
    Sim("unplug");
    // Two cycles are needed: this one meets the dead device and closes the port, the next one
    // shows the packs as gone.
    m_dlg.RunCycle();
    EXPECT_FALSE(m_port.IsOpen()) << "the lost device closes the port";
    m_dlg.RunCycle();
    EXPECT_FALSE(m_dlg.Snapshot().present[0]);
    EXPECT_FALSE(m_dlg.Snapshot().dcInput);
    EXPECT_EQ(m_dlg.Snapshot().values[0].chemistry, "None");
    const DisplayModel& shown = m_rig.view.displays.back();
    EXPECT_EQ(shown.status.totalTime, "No Battery Connected");
    EXPECT_TRUE(shown.noBattery);

    Sim("plug");
    m_dlg.RunCycle();
    m_dlg.RunCycle();
    EXPECT_TRUE(m_port.IsOpen());
    EXPECT_TRUE(m_dlg.Snapshot().present[0]);
    // One open at the start and one after the module came back; the cycles in between did not open
    // a port that was already open.
    EXPECT_EQ(m_port.OpenCount(), 2);
}

// The notices are taken by the monitor thread when it next takes its notices (at a
// cycle's start), never in the middle of its work.
TEST_F(MonitorLoop, SuspendClosesAndResumeReopensThePort) {
    m_dlg.RunCycle();
    bool closed = false;
    // The callback runs after the close has been done on the monitor's side, so whoever holds up
    // the suspend can wait for it.
    m_dlg.OnSuspendQuery([&closed] { closed = true; });
    EXPECT_TRUE(m_port.IsOpen()) << "posted, not done on the notice's thread";
    m_dlg.RunNotices();
    EXPECT_FALSE(m_port.IsOpen());
    EXPECT_TRUE(closed) << "the suspend hears that the port is closed";
    // A closed port normally sends the loop searching, which would open it again just as the
    // machine goes to sleep; the suspend has to hold until OnResume.
    m_dlg.RunCycle();
    EXPECT_FALSE(m_port.IsOpen()) << "a suspend is not a lost device";
    m_dlg.OnResume();
    m_dlg.RunNotices();
    EXPECT_TRUE(m_port.IsOpen());
}

TEST_F(MonitorLoop, HotPlugNoticesActOnlyForTheCurrentPort) {
    m_dlg.RunCycle();
    // Three cases in turn: another port's removal is ignored, the current port's arrival while it
    // is open changes nothing, and its removal closes it once the notices are run.
    m_dlg.OnDeviceRemoval("COM2");
    m_dlg.RunNotices();
    EXPECT_TRUE(m_port.IsOpen());
    m_dlg.OnDeviceArrival("COM1");
    m_dlg.RunNotices();
    EXPECT_TRUE(m_port.IsOpen()) << "no search, nothing to probe";
    m_dlg.OnDeviceRemoval("COM1");
    EXPECT_TRUE(m_port.IsOpen());
    m_dlg.RunNotices();
    EXPECT_FALSE(m_port.IsOpen());
    EXPECT_FALSE(m_dlg.PortFound()) << "a lost device starts the search";
}

TEST_F(MonitorLoop, ModuleThatMovesToAnotherPortIsFoundAndPolledThere) {
    m_dlg.RunCycle();
    ASSERT_EQ(m_rig.settings.Read("VALUE"), 1);
    Sim("unplug");
    m_dlg.RunCycle();
    // Moved while unplugged, so the controller first sees the module at its new place when the
    // plug is back.
    m_port.MoveTo(5);
    Sim("plug");
    // Three tries of the stored port, then the scan reaches port 5 on its fifth probe.
    const int cycles = CyclesUntil([this] { return m_dlg.Identified(); }, 20);
    // Three cycles on port 1 and five for ports 1 to 5 make 8. The cycle that noticed the loss ran
    // before the count began.
    EXPECT_EQ(cycles, 8);
    m_dlg.RunCycle();
    EXPECT_EQ(m_dlg.CurrentPort(), 5);
    EXPECT_EQ(m_rig.settings.Read("VALUE"), 5) << "the new port is stored";
    EXPECT_TRUE(m_dlg.Snapshot().present[0]);
}

TEST_F(MonitorLoop, ModuleBackWhereItWasIsFoundAtOnceEvenDuringTheScan) {
    m_dlg.RunCycle();
    Sim("unplug");
    // One cycle notices the loss, three try port 1, and two scan ports 1 and 2. A plain scan would
    // go on with port 3, yet port 1 must be found in the very next cycle.
    CyclesUntil([] { return false; }, 6);  // past the stored port's three tries
    ASSERT_FALSE(m_dlg.PortFound());
    Sim("plug");
    EXPECT_EQ(CyclesUntil([this] { return m_dlg.Identified(); }, 20), 1);
    EXPECT_EQ(m_dlg.CurrentPort(), 1);
}

TEST_F(MonitorLoop, PortAnnouncedByHotPlugIsProbedFirst) {
    m_dlg.RunCycle();
    Sim("unplug");
    m_dlg.RunCycle();
    m_port.MoveTo(9);
    Sim("plug");
    // All three names arrive before one cycle, and the odd spellings must not keep the last from
    // being used. Without the announcement that cycle would have gone to the stored port 1.
    m_dlg.OnDeviceArrival("com9");
    m_dlg.OnDeviceArrival("COM9x");
    m_dlg.OnDeviceArrival("COM9");
    m_dlg.RunCycle();
    EXPECT_EQ(m_dlg.CurrentPort(), 9);
    EXPECT_TRUE(m_dlg.Snapshot().present[0]);
}

// The module's cable moves from port 1 to port 5 while it is being identified on port 1:
// the removal is taken after the identification, and the search then finds, identifies
// and stores port 5.
TEST_F(MonitorLoop, RemovalDuringIdentificationStartsTheSearchAgain) {
    test::RequestHookClock clock(m_clock, m_port);
    CPellamDlg dlg(Parts(m_port, &clock));
    dlg.ThreadStart();
    clock.code = command::kModuleType;
    clock.hook = [&] {
        m_port.MoveTo(5);
        dlg.OnDeviceRemoval("COM1");
    };
    dlg.RunCycle();
    ASSERT_FALSE(clock.hook) << "the removal came during the identification";
    ASSERT_EQ(m_rig.view.layouts.size(), 1u) << "which went to its end";
    EXPECT_TRUE(m_port.IsOpen()) << "taken at the next cycle's start";

    for (int cycle = 0; cycle < 20 && dlg.CurrentPort() != 5; ++cycle) {
        dlg.RunCycle();
    }
    EXPECT_EQ(dlg.CurrentPort(), 5);
    EXPECT_TRUE(dlg.Identified());
    EXPECT_EQ(m_rig.view.layouts.size(), 2u) << "the new port is identified";
    EXPECT_EQ(m_rig.settings.Read("VALUE"), 5) << "and stored";
}

// The SETTING page's Close lands while a poll or an identification is on the line: the
// exchanges under way finish, and the port closes at the next cycle's start.
TEST_F(MonitorLoop, CloseFromTheSettingPageWaitsForThePollOrIdentificationUnderWay) {
    for (const std::uint8_t code : {command::kModuleType, command::kCapacity}) {
        SCOPED_TRACE(int(code));
        sim::SimPort port(m_device, m_clock, 1);
        test::ControllerRig rig(port);
        test::RequestHookClock clock(m_clock, port);
        CPellamDlg dlg(rig.Parts(port, clock));
        dlg.ThreadStart();
        // The capacity is to be caught in a plain poll, so the identification is done in a cycle
        // beforehand; the module type is caught in the first cycle itself.
        if (code == command::kCapacity) {
            dlg.RunCycle();
        }
        // Counted just before the hooked cycle, so the later difference holds the requests of that
        // cycle alone.
        const std::size_t writesBefore = port.Writes().size();
        clock.code = code;
        clock.hook = [&] { dlg.Post([&port] { port.Close(); }); };
        dlg.RunCycle();
        ASSERT_FALSE(clock.hook);
        EXPECT_TRUE(port.IsOpen());
        EXPECT_TRUE(dlg.Poller().Answered(0) && dlg.Poller().Answered(1))
            << "both packs polled to the end";
        EXPECT_GE(port.Writes().size() - writesBefore, 20u);
        dlg.RunCycle();
        EXPECT_FALSE(port.IsOpen());
    }
}

TEST_F(MonitorLoop, SilentModuleIsReportedOnceAfterAMinuteAndAgainWhenItAnswers) {
    m_dlg.RunCycle();
    Sim("fault silence on");
    const auto silentFrom = m_clock.Now();
    CyclesUntil([this] { return !m_rig.view.Reachability().empty(); }, 30);
    ASSERT_EQ(m_rig.view.Reachability().size(), 1u);
    ASSERT_EQ(m_events.back().kind, EventKind::kModuleLost);
    EXPECT_FALSE(m_events.back().readings.dcInput.has_value()) << "nothing is known of DC input";
    EXPECT_GE(m_clock.Now() - silentFrom, seconds(60));
    EXPECT_LT(m_clock.Now() - silentFrom, seconds(66)) << "within a cycle of the minute";
    EXPECT_FALSE(m_rig.view.Reachability()[0].second);
    const std::string text = m_rig.view.Reachability()[0].first;
    EXPECT_NE(text.find("not answering"), std::string::npos) << text;
    EXPECT_NE(text.find("COM1"), std::string::npos) << "names the port: " << text;
    CyclesUntil([] { return false; }, 20);
    EXPECT_EQ(m_rig.view.Reachability().size(), 1u) << "said once";

    Sim("fault silence off");
    CyclesUntil([this] { return m_rig.view.Reachability().size() == 2; }, 10);
    ASSERT_EQ(m_rig.view.Reachability().size(), 2u);
    EXPECT_TRUE(m_rig.view.Reachability()[1].second);
    EXPECT_EQ(m_rig.view.Reachability()[1].first, "Korvel module answering again on COM1");
    EXPECT_EQ(m_events.back().kind, EventKind::kModuleBack);
    EXPECT_EQ(m_events.back().readings.dcInput, true);
    const auto texts = LogTexts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), m_rig.view.Reachability()[0].first), 1);
    EXPECT_EQ(texts.back(), m_rig.view.Reachability()[1].first);
}

TEST_F(MonitorLoop, NoModuleAtAllIsReportedAfterAMinuteOfSearching) {
    Sim("unplug");
    CyclesUntil([this] { return !m_rig.view.Reachability().empty(); }, 30);
    ASSERT_EQ(m_rig.view.Reachability().size(), 1u);
    EXPECT_NE(m_rig.view.Reachability()[0].first.find("no module found"), std::string::npos)
        << m_rig.view.Reachability()[0].first;
}

TEST_F(MonitorLoop, UnreachableWarningSaysWhyThePortsProbedWouldNotOpen) {
    ASSERT_TRUE(m_rig.settings.Write("VALUE", 1));
    m_dlg.RunCycle();
    Sim("unplug");
    CyclesUntil([this] { return !m_rig.view.Reachability().empty(); }, 30);
    ASSERT_EQ(m_rig.view.Reachability().size(), 1u);
    EXPECT_NE(m_rig.view.Reachability()[0].first.find(
                  "no module found (COM1 to COM14: no such link or device)"),
              std::string::npos)
        << m_rig.view.Reachability()[0].first;
}

TEST_F(MonitorLoop, StatusIndicatorsChangeOnlyOnAChangeOfState) {
    const control::status::PackBlock& packA = control::status::kPacks[0];
    m_dlg.RunCycle();
    // The second cycle matters: in the first every indicator is new, so only an update without
    // changes shows which ones are left alone.
    m_dlg.RunCycle();
    // Refers into the last recorded display, so no further cycle may run while `set` is in use.
    const auto& set = m_rig.view.displays.back().status.pictureSet;
    auto contains = [&set](int id) { return std::find(set.begin(), set.end(), id) != set.end(); };
    EXPECT_FALSE(contains(packA.full)) << "A stays full";
    EXPECT_FALSE(contains(packA.badge));
    EXPECT_TRUE(contains(control::status::kDcYes)) << "the DC pair is re-set every update";
    EXPECT_TRUE(contains(packA.over)) << "so is the temperature pair";
    const auto& indicators = m_rig.view.displays.back().status.indicators;
    EXPECT_EQ(indicators.at(packA.full).picture, 275);
    EXPECT_EQ(indicators.at(packA.full).tooltip, "Battery capacity is full");
    EXPECT_EQ(indicators.at(packA.standby).picture, 275) << "standby on DC input";
    EXPECT_EQ(indicators.at(packA.badge).picture, 278);
}

TEST_F(MonitorLoop, PresentPackWithTheCloseButtonPressedShowsNotConnected) {
    m_dlg.RunCycle();
    // The Close button's close comes between cycles; the next cycle shows the pack as gone
    // and keeps its page.
    m_port.Close();
    m_dlg.RunCycle();
    const auto& indicators = m_rig.view.displays.back().status.indicators;
    EXPECT_EQ(indicators.at(control::status::kPacks[0].badge).picture, 277);
    EXPECT_TRUE(m_rig.view.displays.back().pageA.has_value());
}

TEST_F(MonitorLoop, ModuleShutdownRequestPowersOffWithThePortClosedAndWithoutTheHold) {
    std::vector<PowerOffRule> prepared;
    CPellamDlg dlg(m_rig.Parts(m_port, m_clock,
                               {.postClose = [this] { ++m_closeRequests; },
                                .beforePowerOff =
                                    [&](PowerOffRule rule) {
                                        prepared.push_back(rule);
                                        EXPECT_EQ(m_rig.powerOff.powerOffRequests, 0)
                                            << "told and prepared before it is asked for";
                                    }}));
    dlg.ThreadStart();
    dlg.RunCycle();
    Sim("shutdown request");
    EXPECT_TRUE(dlg.RunCycle()) << "the request is answered in this cycle";
    const auto start = m_clock.Now();
    EXPECT_FALSE(dlg.RunCycle()) << "the cycle ends in a power-off that was taken";
    EXPECT_LT(m_clock.Now() - start, milliseconds(4500)) << "no 500 ms hold after the update";
    EXPECT_EQ(prepared, std::vector<PowerOffRule>{PowerOffRule::kModuleRequest});
    EXPECT_EQ(m_rig.powerOff.powerOffRequests, 1);
    EXPECT_FALSE(m_rig.powerOff.portOpenAtPowerOff);
    EXPECT_EQ(m_closeRequests, 1);
    EXPECT_FALSE(dlg.PowerOffOutstanding());
    const auto texts = LogTexts();
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[texts.size() - 2],
              "The module asks for the power-off: the computer powers off");
    EXPECT_EQ(texts.back(), "The power-off (module-request) was taken by stand-in");
    ASSERT_EQ(m_rig.usersWarning.warnings.size(), 1u);
    EXPECT_EQ(
        m_rig.usersWarning.warnings[0].first,
        std::string(kAppTitle) + ": The module asks for the power-off: the computer powers off");
    EXPECT_EQ(m_rig.view.Notices(Notice::kPowerOff).size(), 1u);
}

// A module that holds its request a while after the answer: the wait is said once, NUT's
// clients see FSD from the first asking, and the power-off follows the withdrawal.
TEST_F(MonitorLoop, AModuleHoldingItsRequestIsSaidAndShownAsAForcedShutdown) {
    ReportBoard board;
    MonitorParts parts = m_rig.Parts(m_port, m_clock, {.postClose = [this] { ++m_closeRequests; }});
    parts.reports = &board;
    CPellamDlg dlg(std::move(parts));
    dlg.ThreadStart();
    dlg.RunCycle();
    EXPECT_EQ(StatusValues::Flags(board.Latest()->status).find("FSD"), std::string::npos);
    Sim("shutdown request 20");
    int cycles = 0;
    while (dlg.RunCycle()) {
        ASSERT_LT(++cycles, 10) << "no power-off";
        EXPECT_NE(StatusValues::Flags(board.Latest()->status).find("FSD"), std::string::npos)
            << "cycle " << cycles;
    }
    EXPECT_GE(cycles, 3) << "the request was held";
    const auto texts = LogTexts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(),
                         "The module asks for the power-off: answered; the computer powers off "
                         "once the module has taken the answer"),
              1);
    EXPECT_EQ(m_rig.powerOff.powerOffRequests, 1);
}

// Every way refused: the reasons are logged, the port is open again for the next cycle's
// poll, and the power-off is asked for again each cycle until a way takes it.
TEST_F(MonitorLoop, RefusedPowerOffIsAskedForAgainEveryCycleUntilTaken) {
    int prepared = 0;
    CPellamDlg dlg(m_rig.Parts(m_port, m_clock,
                               {.postClose = [this] { ++m_closeRequests; },
                                .beforePowerOff = [&](PowerOffRule) { ++prepared; }}));
    m_rig.powerOff.answers = {
        PowerOffAnswer::Refused("logind", "CanPowerOff answers \"no\""),
        PowerOffAnswer::Refused("logind", "PowerOff failed: Access denied"),
    };
    dlg.ThreadStart();
    dlg.RunCycle();
    Sim("shutdown request");
    dlg.RunCycle();
    EXPECT_TRUE(dlg.RunCycle()) << "refused: the loop goes on";
    EXPECT_TRUE(dlg.PowerOffOutstanding());
    EXPECT_TRUE(m_port.IsOpen()) << "open again for the next cycle";
    EXPECT_TRUE(dlg.RunCycle());
    EXPECT_TRUE(dlg.Snapshot().present[0]) << "the module is still read between the attempts";
    EXPECT_FALSE(dlg.RunCycle()) << "the third attempt is taken";
    EXPECT_FALSE(dlg.PowerOffOutstanding());
    EXPECT_EQ(m_rig.powerOff.powerOffRequests, 3);
    // Three attempts belong to one decision, so the users are not warned and the preparation is
    // not run again for each of them.
    EXPECT_EQ(prepared, 1) << "told and prepared once a decision";
    EXPECT_EQ(m_closeRequests, 1);

    std::vector<std::string> refusals;
    for (const LogEvent& e : m_events) {
        if (e.kind == EventKind::kPowerOffFailed) {
            refusals.push_back(e.text);
            EXPECT_EQ(e.rule, "module-request");
        }
    }
    EXPECT_EQ(refusals,
              (std::vector<std::string>{
                  "The power-off (module-request) was refused every way: CanPowerOff answers "
                  "\"no\"; asking again every cycle while it is called for",
                  "The power-off (module-request) was refused every way: PowerOff failed: Access "
                  "denied; asking again every cycle while it is called for"}));
    EXPECT_EQ(LogTexts().back(), "The power-off (module-request) was taken by stand-in");
}

TEST_F(MonitorLoop, TheSameRefusalIsSaidOnceAMinute) {
    for (int i = 0; i < 30; ++i) {
        m_rig.powerOff.answers.push_back(
            PowerOffAnswer::Refused("logind", "CanPowerOff answers \"no\""));
    }
    m_dlg.RunCycle();
    Sim("shutdown request");
    m_dlg.RunCycle();
    const auto start = m_clock.Now();
    // Stops exactly at the thirtieth attempt, the last with a queued refusal; one more would be
    // taken and end the loop.
    CyclesUntil([this] { return m_rig.powerOff.powerOffRequests == 30; }, 40);
    const auto minutes =
        std::chrono::duration_cast<std::chrono::minutes>(m_clock.Now() - start).count();
    const auto said = std::count_if(m_events.begin(), m_events.end(), [](const LogEvent& e) {
        return e.kind == EventKind::kPowerOffFailed;
    });
    // The first refusal is logged at once and then one for each full minute: refusals spread over
    // 2 min 10 s would give three lines.
    EXPECT_EQ(said, minutes + 1) << "30 refusals over " << minutes << " min";
}

// DC input back calls a policy's decision off, even while every way refuses; the module's
// own request is never called off.
TEST_F(MonitorLoop, DcBackCallsOffALowCapacityPowerOffButNotTheModulesRequest) {
    // More refusals than the eleven cycles of this test can use, so no attempt is ever taken and
    // the decision stays open.
    for (int i = 0; i < 20; ++i) {
        m_rig.powerOff.answers.push_back(PowerOffAnswer::Refused("logind", "no"));
    }
    ASSERT_TRUE(m_rig.settings.Write("LowCapacity", 20));
    CPellamDlg dlg(Parts(m_port));
    dlg.ThreadStart();
    Sim("set A capacity 10");
    Sim("set B capacity 10");
    dlg.RunCycle();
    Sim("dc off");
    // The rule decides in the third cycle without DC input, so four cycles are sure to include a
    // refused attempt.
    for (int i = 0; i < 4; ++i) {
        dlg.RunCycle();
    }
    ASSERT_TRUE(dlg.PowerOffOutstanding());
    const int asked = m_rig.powerOff.powerOffRequests;
    EXPECT_GE(asked, 1);
    Sim("dc on");
    dlg.RunCycle();
    // Two cycles leave time for DC input to be seen as back and for the outstanding decision to be
    // dropped.
    dlg.RunCycle();
    EXPECT_FALSE(dlg.PowerOffOutstanding());
    EXPECT_EQ(m_events.back().kind, EventKind::kPowerOffCancelled) << LogTexts().back();
    EXPECT_EQ(m_events.back().text, "DC input is back: the power-off (low-capacity) is called off");
    EXPECT_EQ(m_rig.usersWarning.cancels, 1);
    const int afterCancel = m_rig.powerOff.powerOffRequests;
    dlg.RunCycle();
    EXPECT_EQ(m_rig.powerOff.powerOffRequests, afterCancel) << "nothing asked for after";

    // DC input is on by now, the very condition that called off the other decision, and the
    // module's request must outlast it.
    Sim("shutdown request");
    for (int i = 0; i < 3; ++i) {
        dlg.RunCycle();
    }
    EXPECT_TRUE(dlg.PowerOffOutstanding()) << "the module's request stands with DC input on";
}

TEST_F(MonitorLoop, LowCapacityShutsDownAfterThreeCyclesWithoutDcInput) {
    ASSERT_TRUE(m_rig.settings.Write("LowCapacity", 20));
    // A new controller, because the threshold is read from the settings in the constructor and the
    // fixture's own was built before the value was written.
    CPellamDlg dlg(Parts(m_port));
    EXPECT_EQ(dlg.LowCapacity().Threshold(), 20);
    dlg.ThreadStart();
    Sim("set A capacity 19");
    Sim("set B capacity 15");
    dlg.RunCycle();
    Sim("dc off");
    // DC input goes off in the first cycle without it: its two decodes see bit 8 clear.
    int cycles = 1;
    // Starts from 1 so that the cycle that returns false is counted too: two cycles that go on
    // raise it to 3, and the third ends the loop. The limit stops a run in which the rule never
    // fires.
    while (dlg.RunCycle() && cycles < 10) {
        ++cycles;
    }
    EXPECT_EQ(cycles, 3) << "the third cycle below the threshold ends the loop";
    EXPECT_FALSE(dlg.ShutdownFlag()) << "the module did not ask";
    const auto decided = std::find_if(m_events.begin(), m_events.end(), [](const LogEvent& e) {
        return e.kind == EventKind::kLowCapacity;
    });
    ASSERT_NE(decided, m_events.end());
    EXPECT_EQ(decided->text,
              "Every pack under 20% without DC input for 3 cycles: the computer powers off");
    EXPECT_EQ(decided->rule, "low-capacity");
}

// The gauge through the whole cycle: a cut on the simulator's cells teaches it each pack's
// full charge, which it keeps across a restart, and at the next cut its run time, not the
// packs' registers, decides the run-time policy.
TEST_F(MonitorLoop, TheGaugeKeepsWhatACutTaughtItAndItsRunTimeDecides) {
    Sim("load 40");
    Sim("set A design 2000");
    m_dlg.RunCycle();
    Sim("dc off");
    CyclesUntil([this] { return m_device.Module().packs[0].capacity < 70; }, 1000);
    Sim("dc on");
    m_dlg.RunCycle();
    const auto full = m_rig.settings.Read("PackAFullMah");
    ASSERT_TRUE(full) << "the discharge's span ended with the cut";
    EXPECT_NEAR(*full, 2000, 2000 * 0.04);
    EXPECT_NEAR(m_rig.settings.Read("PackBFullMah").value_or(0), 2600, 2600 * 0.04);
    EXPECT_EQ(m_rig.settings.Read("PackASpans"), 1);
    // Each count is a line of the log, the history's record of the pack over the months.
    EXPECT_EQ(Said("Battery A holds ", " Ah full (100 % of its first count), "), 1)
        << ::testing::PrintToString(LogTexts());

    // A restart. The registers promise ten hours; the counted charge is spent in well
    // under two: the policy of 100 minutes powers off in the cut's first cycles.
    ASSERT_TRUE(m_rig.settings.Write("RuntimeMinutes", 100));
    CPellamDlg restarted(Parts(m_port));
    restarted.ThreadStart();
    Sim("set A runtime 300");
    Sim("set B runtime 300");
    restarted.RunCycle();
    Sim("dc off");
    int cycles = 1;
    while (restarted.RunCycle() && cycles < 10) {
        ++cycles;
    }
    EXPECT_LT(cycles, 10) << "the run-time policy decided";
    const auto decided = std::find_if(m_events.begin(), m_events.end(),
                                      [](const LogEvent& e) { return e.rule == "runtime"; });
    ASSERT_NE(decided, m_events.end());
    EXPECT_EQ(decided->text.rfind("The packs' run time is ", 0), 0u) << decided->text;
    EXPECT_EQ(decided->text.find("The packs' run time is 600"), std::string::npos)
        << "not the registers' " << decided->text;
}

// A pack pulled and put back that measures far from its record is perhaps another pack: the
// monitor says so once and leaves the word to the owner; the record is not touched.
TEST_F(MonitorLoop, APackBackThatMeasuresOtherwiseIsPerhapsANewOne) {
    StoreRecord('A', 2600, 2600, 1000, 5);
    CPellamDlg dlg(Parts(m_port));
    dlg.ThreadStart();
    Sim("load 40");
    dlg.RunCycle();
    Sim("pack A out");
    dlg.RunCycle();
    dlg.RunCycle();
    Sim("set A design 1500");
    Sim("pack A in");
    Sim("dc off");
    for (int i = 0; i < 1000 && m_device.Module().packs[0].capacity > 70; ++i) {
        dlg.RunCycle();
    }
    Sim("dc on");
    dlg.RunCycle();
    dlg.RunCycle();
    EXPECT_EQ(Said("Battery A holds 1.5",
                   "where its record says 2.60 Ah: if it is a new pack, "
                   "say so (korvel-status --new-pack A)"),
              1)
        << ::testing::PrintToString(LogTexts());
    EXPECT_EQ(m_rig.settings.Read("PackAFirstMah"), 2600) << "the owner's word, not the monitor's";
}

// A stored record that makes no sense (a hand edit, a half-written file of another
// version) is said and counted anew, never taken for the pack's health; a pack of no span
// (said to be new) is no record and nothing is said.
TEST_F(MonitorLoop, AStoredRecordThatMakesNoSenseIsCountedAnew) {
    StoreRecord('A', 2600, -5, 100, 4);
    StoreRecord('B', 0, 0, 0, 0);
    CPellamDlg dlg(Parts(m_port));
    const std::vector<std::string> texts = LogTexts();
    EXPECT_EQ(texts, std::vector<std::string>{
                         "The stored record of pack A makes no sense; its charge is counted anew"});
}

// A settings file that cannot be written costs the records at the next start, said once:
// neither a line nor a write a cycle.
TEST_F(MonitorLoop, RecordsThatCannotBeWrittenAreSaidOnce) {
    Sim("load 40");
    m_dlg.RunCycle();
    std::filesystem::remove_all(m_rig.dir.Path());
    std::ofstream(m_rig.dir.Path()) << "a file where the folder was";
    Sim("dc off");
    for (int i = 0; i < 1000 && m_device.Module().packs[0].capacity > 60; ++i) {
        m_dlg.RunCycle();
    }
    Sim("dc on");
    for (int i = 0; i < 5; ++i) {
        m_dlg.RunCycle();
    }
    EXPECT_EQ(Said("The packs' records cannot be written to "), 1);
    EXPECT_EQ(Said("Battery A holds "), 1) << "the count said once all the same";
    std::filesystem::remove(m_rig.dir.Path());
    std::filesystem::create_directory(m_rig.dir.Path());
}

// A pack whose counted charge fell under 70 % of its first is due for replacement: said
// once, as an event of its own and a notice, and counted among the packs to replace.
TEST_F(MonitorLoop, AWornPackIsAdvisedForReplacementOnce) {
    StoreRecord('B', 2600, 1750, 120000, 40);
    CPellamDlg dlg(Parts(m_port));
    dlg.ThreadStart();
    Sim("load 40");
    for (int i = 0; i < 3; ++i) {
        dlg.RunCycle();
    }
    std::vector<LogEvent> advised;
    std::copy_if(m_events.begin(), m_events.end(), std::back_inserter(advised),
                 [](const LogEvent& e) { return e.kind == EventKind::kPackHealth; });
    ASSERT_EQ(advised.size(), 1u);
    EXPECT_EQ(advised[0].text,
              "Battery B needs replacing: it holds 67 % of the charge first counted (1.75 Ah of "
              "2.60 Ah)");
    EXPECT_EQ(advised[0].pack, 1);
    EXPECT_EQ(m_rig.view.Notices(Notice::kPackHealth), std::vector<std::string>{advised[0].text});
}

// The time policy from the settings file, through the whole cycle: the users are warned a
// minute ahead and the power-off comes at the first cycle after the set time on battery.
TEST_F(MonitorLoop, OnBatteryPolicyWarnsAMinuteAheadAndPowersOffOnTime) {
    ASSERT_TRUE(m_rig.settings.Write("OnBatteryMinutes", 3));
    CPellamDlg dlg(Parts(m_port));
    EXPECT_EQ(dlg.Decision().OnBattery().Minutes(), 3);
    dlg.ThreadStart();
    dlg.RunCycle();
    Sim("dc off");
    std::optional<Clock::time_point> cutSeen;
    std::optional<Clock::time_point> warnedAt;
    // Both times are taken after the cycle in which something was first seen, so they are late by
    // less than one cycle each. The loop ends with the power-off, and the clock then gives its
    // time.
    while (dlg.RunCycle()) {
        if (!cutSeen && m_events.back().kind == EventKind::kDcOff) {
            cutSeen = m_clock.Now();
        }
        if (!warnedAt && !m_rig.usersWarning.warnings.empty()) {
            warnedAt = m_clock.Now();
        }
        ASSERT_LT(m_clock.Now() - *cutSeen, std::chrono::minutes(4)) << "no power-off";
    }
    ASSERT_TRUE(cutSeen && warnedAt);
    const auto warned = *warnedAt - *cutSeen;
    const auto poweredOff = m_clock.Now() - *cutSeen;
    EXPECT_GE(warned, std::chrono::minutes(2));
    // The allowance of 6 s covers one poll cycle of under 4.8 s, since the policy is looked at
    // once a cycle.
    EXPECT_LT(warned, std::chrono::minutes(2) + seconds(6));
    EXPECT_GE(poweredOff, std::chrono::minutes(3));
    EXPECT_LT(poweredOff, std::chrono::minutes(3) + seconds(6));
    ASSERT_EQ(m_rig.usersWarning.warnings.size(), 2u);
    // The first warning gives the time left, the second goes out with the decision and gives none.
    EXPECT_EQ(m_rig.usersWarning.warnings[0].second, std::chrono::minutes(1));
    EXPECT_NE(m_rig.usersWarning.warnings[0].first.find("powers off in a minute"),
              std::string::npos);
    EXPECT_EQ(m_rig.usersWarning.warnings[1].second, seconds(0));
    EXPECT_EQ(m_rig.powerOff.powerOffRequests, 1);
    EXPECT_EQ(dlg.Decision().Pending(), PowerOffRule::kOnBattery);
}

// DC input back within the minute after the warning: the users' warning is withdrawn, the
// calling off logged (and so hooked) as a decision's is, and nothing powers off.
TEST_F(MonitorLoop, AWarningWithdrawnByDcReturningIsCalledOffForTheUsersToo) {
    ASSERT_TRUE(m_rig.settings.Write("OnBatteryMinutes", 3));
    CPellamDlg dlg(Parts(m_port));
    dlg.ThreadStart();
    dlg.RunCycle();
    Sim("dc off");
    while (m_rig.usersWarning.warnings.empty()) {
        ASSERT_TRUE(dlg.RunCycle());
    }
    Sim("dc on");
    for (int cycle = 0; cycle < 20; ++cycle) {
        ASSERT_TRUE(dlg.RunCycle());
    }
    EXPECT_EQ(m_rig.usersWarning.cancels, 1);
    EXPECT_EQ(m_rig.usersWarning.warnings.size(), 1u);
    EXPECT_EQ(m_rig.powerOff.powerOffRequests, 0);
    const auto called = std::find_if(m_events.begin(), m_events.end(), [](const LogEvent& e) {
        return e.kind == EventKind::kPowerOffCancelled;
    });
    ASSERT_NE(called, m_events.end());
    EXPECT_EQ(called->text, "DC input is back: the power-off warned of (on-battery) is called off");
}

TEST_F(MonitorLoop, StoredThresholdBelowTheMinimumIsNotUsedAndSaysWhy) {
    ASSERT_TRUE(m_rig.settings.Write("LowCapacity", 2));
    CPellamDlg dlg(Parts(m_port));
    // The check is made in the constructor, before any cycle, so the explanation is the one line
    // in the log.
    EXPECT_EQ(dlg.LowCapacity().Threshold(), 5);
    ASSERT_EQ(LogTexts().size(), 1u);
    EXPECT_EQ(LogTexts()[0], "The stored shutdown threshold LowCapacity=2 is below 5%; 5% is used");
    // Zero must not switch the rule off or lower it below 5 %; the 30 after it shows that a valid
    // value is still taken.
    dlg.SetShutdownThreshold(0);
    EXPECT_EQ(dlg.LowCapacity().Threshold(), 5);
    dlg.SetShutdownThreshold(30);
    EXPECT_EQ(dlg.LowCapacity().Threshold(), 30);
}

TEST_F(MonitorLoop, FirmwareIsShownOnlyOnceAVersionHasBeenRead) {
    Sim("unplug");
    m_dlg.RunCycle();
    ASSERT_FALSE(m_rig.view.displays.empty());
    EXPECT_EQ(m_rig.view.displays.back().firmware, "") << "no made-up version without a module";
    Sim("plug");
    CyclesUntil([this] { return m_dlg.Identified(); }, 20);
    EXPECT_EQ(m_rig.view.displays.back().firmware, "Korvel Battery Monitor Firmware v2.1");
    // Losing the module clears the pack values but not this text, which describes the module last
    // read.
    Sim("unplug");
    m_dlg.RunCycle();
    EXPECT_EQ(m_rig.view.displays.back().firmware, "Korvel Battery Monitor Firmware v2.1")
        << "the version read stays";
}

TEST_F(MonitorLoop, ModuleWithOnlyPackBShutsDownOnLowCapacity) {
    Sim("pack A out");
    // With pack A missing, "every pack" means B alone; an absent pack must not count as one with
    // charge left. 3 % is below even the lowest threshold the controls accept, 5 %.
    Sim("set B capacity 3");
    m_dlg.RunCycle();
    Sim("dc off");
    const int cycles = CyclesUntil([] { return false; }, 10);
    // The same three cycles as with two packs. The condition is never true, so the count is ended
    // by the power-off.
    EXPECT_EQ(cycles, 3);
    EXPECT_EQ(m_dlg.Decision().Pending(), PowerOffRule::kLowCapacity);
}

}  // namespace
}  // namespace korvel
