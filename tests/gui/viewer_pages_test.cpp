// The SETTING and LAN pages of a viewer: what each click asks of the monitor that owns the
// module, and what the page shows when it answers, allowed or refused. The monitor is a
// stand-in that records the requests and answers when the test says.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>

#include "monitor/control_ids.h"
#include "monitor/module_steering.h"
#include "pages/lan_setting_page.h"
#include "pages/setting_page.h"
#include "platform/message_box.h"

namespace korvel {
namespace {

namespace setting = control::setting;
namespace lan = control::lan;

// Stands in for the monitor: a request is written down as a short text and its callback kept, so
// nothing is answered until the test calls Answer() or settingsDone itself. That gap lets a test
// look at a page between the click and the reply. An empty failure passed to Answer() stands for
// an allowed request. Answer() empties `done` before calling what it held, so a request made from
// inside the callback keeps its own callback.
class RecordingSteering final : public ModuleSteering {
public:
    void SetOption(ModuleOption option, bool on, Done done) override {
        // The option goes in by its enum value, so switching kBuzzer off reads "option 1 off".
        Record("option " + std::to_string(static_cast<int>(option)) + (on ? " on" : " off"),
               std::move(done));
    }
    void SetThreshold(std::int32_t percent, Done done) override {
        Record("threshold " + std::to_string(percent), std::move(done));
    }
    void OpenPort(int number, Done done) override {
        Record("open " + std::to_string(number), std::move(done));
    }
    void ClosePort(Done done) override { Record("close", std::move(done)); }
    void ReadNetworkSettings(SettingsDone done) override {
        // The settings callback has another type, so it bypasses Record() and Answer() does not
        // reach it.
        requests.push_back("read");
        settingsDone = std::move(done);
    }
    void SaveNetworkSettings(const LanConfig& config, Done done) override {
        // Of the whole config just the host name is recorded; a test that cares about another
        // field has to add it here.
        Record("save " + config.hostName, std::move(done));
    }
    void LoadNetworkDefaults(SettingsDone done) override {
        requests.push_back("defaults");
        settingsDone = std::move(done);
    }
    bool ModuleAnswering() const override { return answering; }

    // Answers the last request.
    void Answer(const std::string& failure) { std::exchange(done, {})(Failure{.reason = failure}); }

    std::vector<std::string> requests;
    // Holds one callback: a second request before Answer() replaces the first one's, which is then
    // never called.
    Done done;
    SettingsDone settingsDone;
    // Read by the page through ModuleAnswering(); set to false to play a monitor whose module is
    // silent.
    bool answering = true;

private:
    void Record(std::string request, Done answer) {
        requests.push_back(std::move(request));
        done = std::move(answer);
    }
};

class ViewerPages : public testing::Test {
protected:
    ViewerPages() {
        m_setting.Connect(m_steering);
        m_lan.Connect(m_steering);
        // The presenter collects the text of each box in place of showing it; the second string is
        // dropped.
        MessageBox::SetPresenter(
            [this](const std::string& text, const std::string&) { m_boxes.push_back(text); });
        // Relies on the six MAC fields having consecutive control ids from kFirstMacByte.
        for (int i = 0; i < 6; ++i) {
            m_lan.Edit(lan::kFirstMacByte + i)->setText("1a");
        }
    }
    // The presenter captures `this`, so it is taken away before the members it writes to are
    // destroyed.
    ~ViewerPages() override { MessageBox::SetPresenter(nullptr); }

    // Declared before the pages connected to it, so it is destroyed after them.
    RecordingSteering m_steering;
    CSettingPage m_setting;
    CLANSettingPage m_lan;
    std::vector<std::string> m_boxes;
};

TEST_F(ViewerPages, ARefusedToggleSaysWhyAndShowsTheModulesStateAgain) {
    m_setting.ShowOptionState(ModuleOption::kBuzzer, true);  // the module: sounding
    QApplication::processEvents();
    m_setting.Button(setting::kBuzzerToggle)->click();
    EXPECT_EQ(m_steering.requests, std::vector<std::string>{"option 1 off"});
    // Picture 1 is the off state and 0 the on state. No events are processed between the click and
    // this check, so the page has to change the picture within the click itself.
    EXPECT_EQ(m_setting.PictureState(ModuleOption::kBuzzer), 1) << "shown at once";
    m_steering.Answer("The system service did not allow it: no");
    QApplication::processEvents();
    EXPECT_EQ(m_setting.PictureState(ModuleOption::kBuzzer), 0);
    EXPECT_EQ(m_boxes, std::vector<std::string>{"The system service did not allow it: no"});
    // Allowed, the page keeps the new state and says nothing.
    m_setting.Button(setting::kBuzzerToggle)->click();
    m_steering.Answer("");
    QApplication::processEvents();
    EXPECT_EQ(m_setting.PictureState(ModuleOption::kBuzzer), 1);
    EXPECT_EQ(m_boxes.size(), 1U);
}

TEST_F(ViewerPages, ThresholdAndPortAreAskedAndARefusalIsSaid) {
    m_setting.ThresholdEdit()->setText("30");
    m_setting.Button(setting::kSetButton)->click();
    m_steering.Answer("The system service did not allow it: not authorized");
    // The list counts from 0 and the ports from 1: index 2 is asked for as "open 3".
    m_setting.PortList()->setCurrentIndex(2);
    m_setting.Button(setting::kOpenButton)->click();
    m_steering.Answer("COM3: no such device");
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(m_steering.requests, (std::vector<std::string>{"threshold 30", "open 3"}));
    EXPECT_EQ(m_boxes,
              (std::vector<std::string>{"The system service did not allow it: not authorized",
                                        "COM3: no such device"}));
    EXPECT_EQ(m_setting.Label(setting::kPortStatus)->toolTip(), "COM3: no such device");
    // Under 5 % is refused by the page itself, as without the service.
    m_setting.ThresholdEdit()->setText("2");
    m_setting.Button(setting::kSetButton)->click();
    EXPECT_EQ(m_steering.requests.size(), 2U);
}

TEST_F(ViewerPages, ARefusedThresholdGivesWayToTheOneInForce) {
    // Before the service has said its threshold, the typed text stays: nothing to show.
    m_setting.ThresholdEdit()->setText("30");
    m_setting.Button(setting::kSetButton)->click();
    m_steering.Answer("The system service did not allow it: not authorized");
    EXPECT_EQ(m_setting.ThresholdEdit()->text(), "30");

    m_setting.ShowThreshold(5);
    // The steps build on each other: 30 is refused and gives way to 5, 20 is allowed, and the
    // refused 40 then falls back to 20. A page that went back to the last ShowThreshold() value
    // would show 5 there and fail.
    const struct {
        const char* typed;
        const char* refusal;
        const char* shown;
    } steps[] = {
        {"30", "The system service did not allow it: not authorized", "5"},
        {"20", "", "20"},  // allowed: now the one in force
        {"40", "The system service did not allow it: not authorized", "20"},
    };
    for (const auto& step : steps) {
        m_setting.ThresholdEdit()->setText(step.typed);
        m_setting.Button(setting::kSetButton)->click();
        m_steering.Answer(step.refusal);
        EXPECT_EQ(m_setting.ThresholdEdit()->text(), step.shown) << step.typed;
    }
    EXPECT_EQ(m_steering.requests, (std::vector<std::string>{"threshold 30", "threshold 30",
                                                             "threshold 20", "threshold 40"}));
    // The page's own refusal of a value under 5 keeps what was typed.
    m_setting.ThresholdEdit()->setText("2");
    m_setting.Button(setting::kSetButton)->click();
    EXPECT_EQ(m_setting.ThresholdEdit()->text(), "2");
}

TEST_F(ViewerPages, ASaveShowsItsWorkUntilTheServiceAnswers) {
    m_lan.Edit(lan::kHostName)->setText("ups-room");
    m_lan.OnSaveConfig();
    EXPECT_EQ(m_steering.requests, std::vector<std::string>{"save ups-room"});
    // isHidden() tells the widget's own state, where isVisible() would also need its parents to be
    // on screen.
    EXPECT_FALSE(m_lan.SavingSign()->isHidden());
    EXPECT_FALSE(m_lan.Control(lan::kSaveButton)->isEnabled());
    // Called directly because click() does nothing on a disabled button; this way the page's own
    // check for a running save is reached.
    m_lan.OnSaveConfig();  // a second click while it saves
    EXPECT_EQ(m_steering.requests.size(), 1U);
    m_steering.Answer("the module reported that it could not save the settings");
    EXPECT_TRUE(m_lan.SavingSign()->isHidden());
    EXPECT_TRUE(m_lan.Control(lan::kSaveButton)->isEnabled());
    // The busy box comes first, from the second call, and the failure follows with the answer.
    EXPECT_EQ(m_boxes, (std::vector<std::string>{
                           CLANSettingPage::kBusy,
                           "the module reported that it could not save the settings"}));
}

TEST_F(ViewerPages, NoModuleAnsweringMeansNoSave) {
    m_steering.answering = false;
    m_lan.OnSaveConfig();
    // The page asks ModuleAnswering() before it sends, so the save never becomes a request.
    EXPECT_TRUE(m_steering.requests.empty());
    EXPECT_EQ(m_boxes, std::vector<std::string>{CLANSettingPage::kNoModule});
}

TEST_F(ViewerPages, TheSettingsAreReadOnceTheModuleShowsALanPage) {
    SheetLayout layout;
    m_lan.ApplyLayout(layout);  // no LAN page: nothing to read
    EXPECT_TRUE(m_steering.requests.empty());
    layout.tabMask |= TabBit(TabKind::kLan);
    m_lan.ApplyLayout(layout);
    // The first read is still unanswered here, so the page must remember having asked, not having
    // received.
    m_lan.ApplyLayout(layout);
    EXPECT_EQ(m_steering.requests, std::vector<std::string>{"read"});
    LanConfig config;
    config.hostName = "korvel-7";
    // Passing a config rather than a failure is the successful answer.
    m_steering.settingsDone(config);
    EXPECT_EQ(m_lan.Edit(lan::kHostName)->text(), "korvel-7");
    EXPECT_TRUE(m_boxes.empty());
}

}  // namespace
}  // namespace korvel
