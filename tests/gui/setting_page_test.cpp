// The SETTING page against the simulated module in memory, on the virtual clock: the
// option toggles, their ignore windows and the threshold.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

#include "controls/quick_tooltip.h"
#include "monitor/control_ids.h"
#include "monitor/local_steering.h"
#include "monitor/pellam_dlg.h"
#include "pages/setting_page.h"
#include "platform/message_box.h"
#include "platform/virtual_clock.h"
#include "sim/sim_device.h"
#include "sim/sim_port.h"
#include "tests/support/controller_rig.h"
#include "tests/support/option_commands.h"
#include "tests/support/temp_dir.h"

namespace korvel {
namespace {

namespace setting = control::setting;

using std::chrono::milliseconds;

// Joins a real page, steering, controls and monitor to a simulated module, all on one thread and
// one virtual clock. A click goes through the steering to the controls, reaches the module when a
// test runs a cycle, and the module's report comes back through the state listener. Nothing
// happens by itself: tests advance the loop, run the cycles and let Qt handle its events. Several
// callbacks name members declared further down, so none may be called before the constructor's
// body runs.
class SettingPage : public testing::Test {
protected:
    SettingPage() {
        m_device.Module().chargeRate = 0.0;
        m_device.Module().drainRate = 0.0;
        m_dlg.ThreadStart();
        // The module's reports reach the page as the standalone program hands them over.
        m_controls.SetStateListener(
            [this](ModuleOption option, bool on) { m_page.ShowOptionState(option, on); });
        // This counts as the program's first start: no threshold is stored yet, so the default is
        // written and the page's field stays empty.
        ConnectToTheFixture(m_page);
        // Boxes are kept as "caption: text", which is why the expected strings below begin with
        // the program's caption.
        MessageBox::SetPresenter([this](const std::string& text, const std::string& caption) {
            m_boxes.push_back(caption + ": " + text);
        });
    }
    // The presenter is shared by the whole process and holds this fixture's address, so it must be
    // gone before the fixture is.
    ~SettingPage() override { MessageBox::SetPresenter(nullptr); }

    // A page on the fixture's monitor, as the standalone program connects it.
    void ConnectToTheFixture(CSettingPage& page) {
        page.Connect(m_steering);
        // An empty result means a first start, and the field is then left alone. Otherwise the
        // value is the one to show, already raised to the minimum: a stored 2 arrives as 5.
        if (const auto threshold = m_steering.StartThreshold()) {
            page.ShowThreshold(*threshold);
        }
    }

    // Runs one monitor cycle and returns the option commands sent in it; an empty vector means
    // that none went out.
    std::vector<int> OptionCommandsOfOneCycle() {
        return test::OptionCommandsOfOneCycle(m_dlg, m_port);
    }

    // Gives the simulated module a command at the clock's present time. Callers assert the "ok",
    // since a refused command would leave the test on a wrong starting state.
    std::string Sim(const std::string& command) { return m_device.Execute(command, m_clock.Now()); }

    // Members are built in the order declared. The clock comes first because the device, the port
    // and the loop take it in their initialisers.
    VirtualClock m_clock;
    sim::SimDevice m_device{m_clock.Now(), sim::Scenario{}};
    // The module is on port 1, which is row 0 of the page's port list.
    sim::SimPort m_port{m_device, m_clock, 1};
    test::ControllerRig m_rig{m_port};
    EventLoop m_loop{m_clock};
    CSettingPage m_page;
    // Pairs of option number and 1 for a window's start or 0 for its end. Declared before the
    // windows, whose callback appends to it.
    std::vector<std::pair<int, int>> m_ignoreMessages;
    OptionIgnoreWindows m_ignoreWindows{m_loop, [this](ModuleOption option, bool ignore) {
                                            m_ignoreMessages.emplace_back(static_cast<int>(option),
                                                                          ignore ? 1 : 0);
                                            // Passed on after being recorded, because it is this
                                            // message that makes the monitor hold back the
                                            // module's state for the option.
                                            m_dlg.OnIgnoreMessage(option, ignore);
                                        }};
    // The monitor's own controls, recording the thresholds they pass on.
    ModuleControls m_controls{ModuleControls::Parts{
        .ignoreWindows = m_ignoreWindows,
        .storeThreshold =
            [this](std::int32_t percent) {
                // Runs for each threshold passed on, from the Set button or from a later start.
                // The default written at a first start does not come through here, so m_thresholds
                // stays empty then.
                m_rig.settings.Write("LowCapacity", percent);
                m_thresholds.push_back(percent);
            },
        .storePolicy = {},
        .runOnMonitor = [this](std::function<void()> work) { m_dlg.Post(std::move(work)); },
        .port = &m_port,
        .note = {},
        .startOverPack = {}}};
    // The monitor takes a pointer to the controls, while the controls reach the monitor only
    // inside callbacks. That lets each know the other although one has to be built first.
    CPellamDlg m_dlg{m_rig.Parts(m_port, m_clock, {.controls = &m_controls})};
    // Answers on this thread, which is the monitor's too.
    LocalSteering m_steering{
        {.controls = m_controls,
         .settings = m_rig.settings,
         .link = m_dlg.Link(),
         .clock = m_clock,
         .runOnMonitor = [this](std::function<void()> work) { m_dlg.Post(std::move(work)); },
         .answer = [](std::function<void()> answer) { answer(); },
         .moduleAnswering = {}}};
    std::vector<std::int32_t> m_thresholds;
    std::vector<std::string> m_boxes;
};

// The codes expected from two clicks in a row, starting with the option's picture at 0.
struct ToggleCase {
    const char* name;
    int toggle;
    int firstCommand;   // value 1
    int secondCommand;  // value 0
};
// GoogleTest finds this by the argument's namespace, so it has to stay beside the struct; failures
// then show the case's name.
void PrintTo(const ToggleCase& c, std::ostream* os) {
    *os << c.name;
}

class OptionToggle : public SettingPage, public testing::WithParamInterface<ToggleCase> {};

TEST_P(OptionToggle, ClicksSendTheOptionsCommandsAtTheNextPoll) {
    const ToggleCase& c = GetParam();
    // Every option in its resting state: buzzer sounding, LAN and power option off.
    for (const char* command : {"option buzzer on", "option lan off", "option power off"}) {
        ASSERT_EQ(Sim(command), "ok");
    }
    ASSERT_TRUE(m_dlg.RunCycle());  // found, identified and mirrored
    m_page.Button(c.toggle)->click();
    // Runs what is due at this instant without moving the clock on, so the ignore window does not
    // get any shorter.
    m_loop.RunFor(milliseconds(0));
    EXPECT_EQ(OptionCommandsOfOneCycle(), std::vector<int>{c.firstCommand});
    EXPECT_EQ(OptionCommandsOfOneCycle(), std::vector<int>{});  // sent once
    m_page.Button(c.toggle)->click();
    EXPECT_EQ(OptionCommandsOfOneCycle(), std::vector<int>{c.secondCommand});
}

// For the buzzer, value 1 means silenced: the first click sends 0x44 and the second 0x43. For LAN
// and power, value 1 means on, so their first codes are 0x47 and 0x45.
INSTANTIATE_TEST_SUITE_P(Options, OptionToggle,
                         testing::Values(ToggleCase{"buzzer", setting::kBuzzerToggle, 0x44, 0x43},
                                         ToggleCase{"lan", setting::kLanToggle, 0x47, 0x48},
                                         ToggleCase{"power", setting::kPowerToggle, 0x45, 0x46}));

TEST_F(SettingPage, ModuleStateDoesNotOverwriteAToggleWithinItsWindow) {
    ASSERT_TRUE(m_dlg.RunCycle());
    ASSERT_EQ(Sim("option buzzer on"), "ok");
    // The click puts the picture at 1 and opens the ignore window, before any command has gone
    // out.
    m_page.Button(setting::kBuzzerToggle)->click();  // silence the buzzer
    m_loop.RunFor(milliseconds(0));
    ASSERT_TRUE(m_dlg.RunCycle());             // 0x44 goes out
    ASSERT_EQ(Sim("option buzzer on"), "ok");  // ...and the module turns it back on
    ASSERT_TRUE(m_dlg.RunCycle());
    QApplication::processEvents();
    EXPECT_EQ(m_page.PictureState(ModuleOption::kBuzzer), 1) << "within the window";

    // Moving the clock past the window sends the message that ends it. The picture changes only
    // with the next cycle's report, hence the RunCycle that follows.
    m_loop.RunFor(OptionIgnoreWindows::kWindow);  // the window ends
    ASSERT_TRUE(m_dlg.RunCycle());
    QApplication::processEvents();
    EXPECT_EQ(m_page.PictureState(ModuleOption::kBuzzer), 0) << "the module's state again";
    EXPECT_FALSE(static_cast<QCheckBox*>(m_page.Control(setting::kBuzzerBox))->isChecked());
}

// The second click starts the window afresh. The clicks come at 0 and 2000 ms; at 6900 ms the
// first window would be over, yet no end has been reported, since only 4900 ms have passed since
// the second click. At 7100 ms a single end arrives, not one for each click.
TEST_F(SettingPage, TwoClicksWithinTheWindowGiveOneOneZero) {
    m_page.Button(setting::kBuzzerToggle)->click();
    m_loop.RunFor(milliseconds(2000));
    m_page.Button(setting::kBuzzerToggle)->click();
    m_loop.RunFor(milliseconds(4900));
    EXPECT_EQ(m_ignoreMessages, (std::vector<std::pair<int, int>>{{1, 1}, {1, 1}}));
    m_loop.RunFor(milliseconds(200));
    EXPECT_EQ(m_ignoreMessages, (std::vector<std::pair<int, int>>{{1, 1}, {1, 1}, {1, 0}}));
    EXPECT_EQ(m_page.PictureState(ModuleOption::kBuzzer), 0);  // ticked, then empty
}

// A click and a network client's change of the same option before one poll, either way
// round: the later goes out, once; the page then shows what the module reports.
TEST_F(SettingPage, AClickAndAnotherCallersChangeBeforeAPollTheLaterGoesOutOnce) {
    for (const char* command : {"option buzzer on", "option lan off", "option power off"}) {
        ASSERT_EQ(Sim(command), "ok");
    }
    ASSERT_TRUE(m_dlg.RunCycle());
    m_page.Button(setting::kLanToggle)->click();  // LAN on
    // The click asked for on and this asks for off before any poll, so only 0x48 may go out and
    // 0x47 is dropped.
    m_controls.RequestOption(ModuleOption::kLan, false, "admin from 192.0.2.7");
    m_loop.RunFor(milliseconds(0));
    EXPECT_EQ(OptionCommandsOfOneCycle(), std::vector<int>{0x48});
    EXPECT_EQ(OptionCommandsOfOneCycle(), std::vector<int>{});

    m_controls.RequestOption(ModuleOption::kLan, true, "admin from 192.0.2.7");
    m_page.Button(setting::kLanToggle)->click();  // the page shows on: the click asks off
    m_loop.RunFor(milliseconds(0));
    EXPECT_EQ(OptionCommandsOfOneCycle(), std::vector<int>{0x48});
    // Until the window is over the page would keep its own picture, so the module's state can be
    // checked only after it.
    m_loop.RunFor(OptionIgnoreWindows::kWindow);
    ASSERT_TRUE(m_dlg.RunCycle());
    QApplication::processEvents();
    EXPECT_EQ(m_page.PictureState(ModuleOption::kLan), 0) << "the module's state";
}

struct ThresholdCase {
    const char* text;
    std::optional<std::int32_t> stored;  // none: refused
    const char* refusal = "capacity can't lower than 5%";
};
// Prints the text in quotes, so that the empty case and the one with a leading blank can be told
// apart.
void PrintTo(const ThresholdCase& c, std::ostream* os) {
    *os << testing::PrintToString(std::string(c.text));
}

class Threshold : public SettingPage, public testing::WithParamInterface<ThresholdCase> {};

TEST_P(Threshold, IsCheckedStoredAndPassedOn) {
    const ThresholdCase& c = GetParam();
    // Leaves only what this click passes on to be compared below.
    m_thresholds.clear();
    m_page.ThresholdEdit()->setText(c.text);
    m_page.Button(setting::kSetButton)->click();
    if (c.stored) {
        EXPECT_TRUE(m_boxes.empty());
        EXPECT_EQ(m_rig.settings.Read("LowCapacity"), c.stored);
        EXPECT_EQ(m_thresholds, std::vector<std::int32_t>{*c.stored});
        // The field is not rewritten with the number that was read: "5abc" stores 5 and still
        // shows "5abc".
        EXPECT_EQ(m_page.ThresholdEdit()->text(), c.text);  // left as typed
    } else {
        EXPECT_EQ(m_boxes, std::vector<std::string>{"Korvel Battery Status Monitor V2.2: " +
                                                    std::string(c.refusal)});
        EXPECT_EQ(m_rig.settings.Read("LowCapacity"), 5);  // the first start's default
        EXPECT_TRUE(m_thresholds.empty());
    }
}

// Both limits are tried from each side: 4 and 101 are refused, 5 and 100 stored. A leading number
// is enough, so "5abc" gives 5 and " 100" gives 100, while text without a number gets the same
// refusal as one that is too low.
INSTANTIATE_TEST_SUITE_P(
    Texts, Threshold,
    testing::Values(ThresholdCase{"4", std::nullopt}, ThresholdCase{"-3", std::nullopt},
                    ThresholdCase{"abc", std::nullopt}, ThresholdCase{"", std::nullopt},
                    ThresholdCase{"5", 5}, ThresholdCase{"5abc", 5}, ThresholdCase{" 100", 100},
                    ThresholdCase{"101", std::nullopt,
                                  "The threshold is a capacity: at most 100%"}));

TEST_F(SettingPage, FirstStartStoresTheDefaultAndTheNextShowsIt) {
    EXPECT_EQ(m_rig.settings.Read("LowCapacity"), 5);
    EXPECT_TRUE(m_page.ThresholdEdit()->text().isEmpty());
    EXPECT_TRUE(m_thresholds.empty());

    // A second page on the same settings plays the program's next start.
    CSettingPage again;
    ConnectToTheFixture(again);
    EXPECT_EQ(again.ThresholdEdit()->text(), "5");
    EXPECT_EQ(m_thresholds, std::vector<std::int32_t>{5});
}

TEST_F(SettingPage, HandEditedThresholdBelowTheMinimumStartsAtFive) {
    // Written straight to the settings, past the check that the Set button makes.
    ASSERT_TRUE(m_rig.settings.Write("LowCapacity", 2));
    CSettingPage again;
    ConnectToTheFixture(again);
    EXPECT_EQ(again.ThresholdEdit()->text(), "5");
    EXPECT_EQ(m_thresholds, std::vector<std::int32_t>{5});
}

// Rows count from 0 and ports from 1, so row 4 is COM 5 and row 255 is COM 256.
TEST_F(SettingPage, PortListHasAllPortsAndOpenAndCloseReportThePort) {
    ASSERT_EQ(m_page.PortList()->count(), 256);
    EXPECT_EQ(m_page.PortList()->itemText(0), "  COM 1");
    EXPECT_EQ(m_page.PortList()->itemText(255), "  COM 256");
    EXPECT_EQ(m_page.PortList()->currentIndex(), 0);
    EXPECT_EQ(m_page.Label(setting::kPortStatus)->text(), "  COM 1  is  Disconnect");

    m_page.Button(setting::kCloseButton)->click();  // Close with nothing open
    // The click only posts work to the monitor. RunNotices carries it out, and processEvents then
    // lets the page take in the result, so the label is read after both.
    m_dlg.RunNotices();
    QApplication::processEvents();
    EXPECT_EQ(m_page.Label(setting::kPortStatus)->text(), "  COM 1  is  Disconnect");
    EXPECT_EQ(m_page.Label(setting::kPortStatus)->ForeColor(), QColor(255, 100, 100));

    m_page.Button(setting::kOpenButton)->click();  // the module is on port 1
    m_dlg.RunNotices();
    QApplication::processEvents();
    EXPECT_EQ(m_page.Label(setting::kPortStatus)->text(), "  COM 1  is  Connect");
    EXPECT_EQ(m_page.Label(setting::kPortStatus)->ForeColor(), QColor(64, 0, 128));
    EXPECT_TRUE(m_port.IsOpen());

    m_page.OnSelectPort(4);  // choosing a row opens that port at once, closing the other
    m_dlg.RunNotices();
    QApplication::processEvents();
    EXPECT_EQ(m_page.Label(setting::kPortStatus)->text(), "  COM 5  is  Disconnect");
    EXPECT_FALSE(m_port.IsOpen());
    // The status line has no room for the reason; its tooltip says why, and so does a box.
    const std::string why =
        "COM5: " + PortError{PortError::Reason::kNoSuchDevice, ENOENT}.Describe();
    EXPECT_EQ(m_page.Label(setting::kPortStatus)->toolTip().toStdString(), why);
    EXPECT_EQ(m_boxes, std::vector<std::string>{"Korvel Battery Status Monitor V2.2: " + why});

    m_page.OnSelectPort(0);
    m_dlg.RunNotices();
    QApplication::processEvents();
    EXPECT_EQ(m_page.Label(setting::kPortStatus)->text(), "  COM 1  is  Connect");
    EXPECT_TRUE(m_page.Label(setting::kPortStatus)->toolTip().isEmpty())
        << "no stale reason once it opens";
}

TEST_F(SettingPage, ChoosingTheRowAlreadyChosenLeavesThePortAlone) {
    m_page.Button(setting::kOpenButton)->click();
    m_dlg.RunNotices();
    ASSERT_TRUE(m_port.IsOpen());
    // IsOpen alone could not tell a port left alone from one closed and opened again; the count of
    // opens can.
    const int opens = m_port.OpenCount();
    m_page.OnSelectPort(0);
    m_dlg.RunNotices();
    EXPECT_TRUE(m_port.IsOpen());
    EXPECT_EQ(m_port.OpenCount(), opens) << "neither closed nor opened again";
    m_page.OnSelectPort(2);
    m_dlg.RunNotices();
    EXPECT_FALSE(m_port.IsOpen()) << "another row still moves to its port";
}

TEST_F(SettingPage, ARowWhoseOpenFailedIsTriedAgainWhenChosenAgain) {
    ASSERT_EQ(Sim("unplug"), "ok");
    m_page.Button(setting::kOpenButton)->click();  // row 0, nothing there now
    m_dlg.RunNotices();
    QApplication::processEvents();
    ASSERT_FALSE(m_port.IsOpen());
    // Counted after the failed open, so the + 1 below stands for exactly one new attempt. Choosing
    // the current row is ignored only while its port is open.
    const int opens = m_port.OpenCount();
    ASSERT_EQ(Sim("plug"), "ok");
    m_page.OnSelectPort(0);
    m_dlg.RunNotices();
    QApplication::processEvents();
    EXPECT_TRUE(m_port.IsOpen());
    EXPECT_EQ(m_port.OpenCount(), opens + 1);
}

TEST_F(SettingPage, ThePortsReasonIsTheQuickTooltip) {
    // The same quick tooltip as the page's buttons: 100 ms, at most 400 pixels wide.
    const auto* quick = m_page.Label(setting::kPortStatus)->findChild<QuickTooltip*>();
    // Stops the test here, since findChild returns null when there is no such child and the next
    // line uses the pointer.
    ASSERT_NE(quick, nullptr);
    EXPECT_EQ(quick->Timer().interval(), QuickTooltip::kDelayMs);
}

TEST_F(SettingPage, GroupsFollowTheModuleAndTheBridge) {
    SheetLayout layout;
    layout.showLanOption = false;
    layout.showPowerOption = false;
    m_page.ApplyLayout(layout);
    for (int id : {setting::kLanLabel, setting::kLanToggle, setting::kLanPicture,
                   setting::kPowerLabel, setting::kPowerToggle, setting::kPowerPicture}) {
        EXPECT_TRUE(m_page.Control(id)->isHidden()) << id;
    }
    EXPECT_FALSE(
        m_page.Control(setting::kBuzzerToggle)->isHidden());  // the buzzer is always offered
    // Separate from the layout's flags: with port selection off, the port controls disappear and
    // the bridge banner is shown.
    m_page.ShowPortSelection(false);
    for (int id : {setting::kPortCaption, setting::kPortList, setting::kCloseButton,
                   setting::kOpenButton, setting::kPortStatus}) {
        EXPECT_TRUE(m_page.Control(id)->isHidden()) << id;
    }
    EXPECT_FALSE(m_page.Control(setting::kBridgeBanner)->isHidden());
}

}  // namespace
}  // namespace korvel
