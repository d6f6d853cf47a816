// The LAN page against the simulated module in memory, on the virtual clock.

#include <gtest/gtest.h>

#include <atomic>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>

#include "monitor/control_ids.h"
#include "monitor/local_steering.h"
#include "pages/lan_setting_page.h"
#include "platform/event_loop.h"
#include "platform/message_box.h"
#include "platform/settings_store.h"
#include "platform/virtual_clock.h"
#include "sim/sim_device.h"
#include "sim/sim_port.h"
#include "tests/support/temp_dir.h"

namespace korvel {
namespace {

namespace lan = control::lan;

// Drives the page's buttons and fields with a simulated module behind them, and checks the message
// boxes, the fields and what was written to the port. The page hands its work to LocalSteering,
// which queues it in the fixture; nothing reaches the module until Finish runs the queue. A test
// therefore sets the module and the fields first, triggers the page, looks at the busy state if it
// matters, and then calls Finish before judging the result. Refusals that the page can decide by
// itself show their box before Finish.
constexpr const char* kTitle = "Korvel Battery Status Monitor V2.2: ";

class LanPage : public testing::Test {
protected:
    // Wires the page as a program would, but with the question and the message box replaced by
    // recorders, so no dialog blocks a test. The six MAC fields are filled here because most saves
    // below run without a read first, and an empty field would be refused.
    LanPage() {
        m_port.Open(1, 9600);
        m_page.Connect(m_steering);
        m_page.SetQuestion([this](const QString& text, const QString& caption) {
            m_questions.push_back(caption + ": " + text);
            return m_answer;
        });
        // The presenter is set for the whole process and captures this fixture, so the destructor
        // has to take it away again before the fixture is gone.
        MessageBox::SetPresenter([this](const std::string& text, const std::string& caption) {
            std::lock_guard lock(m_boxesMutex);
            m_boxes.push_back(caption + ": " + text);
        });
        // The module's MAC as its read would show it; an empty field is no MAC byte.
        for (int i = 0; i < 6; ++i) {
            Edit(lan::kFirstMacByte + i)
                ->setText(QString::fromStdString(LanConfigExchange::FormatMacByte(
                    m_device.Module().lan.mac[static_cast<std::size_t>(i)])));
        }
    }
    ~LanPage() override { MessageBox::SetPresenter(nullptr); }

    // Returns a copy made under the lock, so the caller can compare it while the presenter may
    // still add to the list.
    std::vector<std::string> Boxes() {
        std::lock_guard lock(m_boxesMutex);
        return m_boxes;
    }
    // The monitor's next cycle start: what the page asked of the module is done, and
    // answered.
    void Finish() {
        // The queue is emptied before the tasks run, so a task that queues another does not
        // disturb the loop; the new one waits for the next Finish.
        for (auto tasks = std::exchange(m_monitorTasks, {}); auto& task : tasks) {
            task();
        }
        // Delivers what the tasks have posted to Qt's event queue, so the page is up to date when
        // this returns.
        QApplication::processEvents();
    }
    void ShowLanPage() {
        SheetLayout layout;
        // Adds the LAN tab to the default layout's tabs. Applying a layout with this tab is what
        // makes the page ask for its read.
        layout.tabMask |= TabBit(TabKind::kLan);
        m_page.ApplyLayout(layout);
    }
    std::string Sim(const std::string& command) { return m_device.Execute(command, m_clock.Now()); }
    QLineEdit* Edit(int id) const { return m_page.Edit(id); }

    // The order of the members matters: the device, port, link, loop and steering are built from
    // those above them, and are destroyed in reverse, the page before the steering it is connected
    // to.
    VirtualClock m_clock;
    test::TempDir m_dir;
    SettingsStore m_settings{m_dir.Path()};
    sim::SimDevice m_device{m_clock.Now(), sim::Scenario{}};
    sim::SimPort m_port{m_device, m_clock};
    CMcuLink m_link{&m_port, m_clock};
    EventLoop m_loop{m_clock};
    OptionIgnoreWindows m_ignoreWindows{m_loop, [](ModuleOption, bool) {}};
    ModuleControls m_controls{{.ignoreWindows = m_ignoreWindows,
                               .storeThreshold = {},
                               .storePolicy = {},
                               .runOnMonitor = {},
                               .port = &m_port,
                               .note = {},
                               .startOverPack = {}}};
    std::vector<std::function<void()>> m_monitorTasks;
    // Tasks for the monitor are stored for Finish, while answers run at once where they arise, so
    // a result is handed over within the same Finish call.
    LocalSteering m_steering{
        {.controls = m_controls,
         .settings = m_settings,
         .link = m_link,
         .clock = m_clock,
         .runOnMonitor =
             [this](std::function<void()> task) { m_monitorTasks.push_back(std::move(task)); },
         .answer = [](std::function<void()> answer) { answer(); },
         .moduleAnswering = [this] { return m_answering.load(); }}};
    CLANSettingPage m_page;
    // The reply to each question the page asks; false stands for a cancel.
    bool m_answer = true;
    // What the steering is told about the module. It is separate from the simulated device, which
    // could still answer when this is false.
    std::atomic<bool> m_answering{true};
    std::vector<QString> m_questions;
    std::mutex m_boxesMutex;
    std::vector<std::string> m_boxes;
};

TEST_F(LanPage, TheModulesSettingsAreReadOnceThePageShows) {
    // Set after the constructor filled the fields, so the values below can only come from the
    // read. 0xC0A80001 splits into C0, A8, 00, 01, which is 192.168.0.1.
    m_device.Module().lan.ip = 0xC0A80001;
    m_device.Module().lan.mac = {0x0A, 0x00, 0x1A, 0xFF, 0x01, 0x5E};
    ShowLanPage();
    EXPECT_TRUE(m_port.Writes().empty()) << "read at the monitor's next cycle start";
    Finish();
    EXPECT_EQ(Edit(lan::kFirstAddress)->text(), "192.168.0.1");
    EXPECT_EQ(Edit(lan::kHostName)->text(), "korvel");
    // Bytes are shown in lower-case hex without a leading zero: 0x0A as "a" and 0x00 as "0".
    const char* mac[] = {"a", "0", "1a", "ff", "1", "5e"};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(Edit(lan::kFirstMacByte + i)->text(), mac[i]);
    }
}

TEST_F(LanPage, SecondSaveWhileBusyGetsTheBusyMessage) {
    {
        m_page.OnSaveConfig();  // saved at the monitor's next cycle start
        EXPECT_TRUE(m_page.Busy());
        // The page shows that it is saving and keeps its buttons from a second click.
        EXPECT_FALSE(m_page.SavingSign()->isHidden());
        EXPECT_FALSE(m_page.Control(lan::kSaveButton)->isEnabled());
        EXPECT_FALSE(m_page.Control(lan::kLoadButton)->isEnabled());
        m_page.OnSaveConfig();
        m_page.OnLoadDefault();
        EXPECT_EQ(Boxes(),
                  (std::vector<std::string>{std::string(kTitle) + CLANSettingPage::kBusy,
                                            std::string(kTitle) + CLANSettingPage::kBusy}));
    }
    Finish();
    EXPECT_FALSE(m_page.Busy());
    EXPECT_TRUE(m_page.SavingSign()->isHidden());
    EXPECT_TRUE(m_page.Control(lan::kSaveButton)->isEnabled());
    EXPECT_EQ(Boxes().back(), std::string(kTitle) + "Save config success");
    m_page.OnSaveConfig();  // accepted again
    Finish();
    // Two busy messages and two successful saves.
    EXPECT_EQ(Boxes().size(), 4u);
}

TEST_F(LanPage, SaveWithNoModuleAnsweringSaysSoAtOnceAndSendsNothing) {
    m_answering.store(false);
    // Empty MAC fields would be refused on their own account; the single no-module box shows that
    // the check for an answering module comes first.
    for (int i = 0; i < 6; ++i) {
        Edit(lan::kFirstMacByte + i)->clear();  // never read: no module
    }
    m_page.OnSaveConfig();
    EXPECT_FALSE(m_page.Busy());
    Finish();
    EXPECT_EQ(Boxes(), std::vector<std::string>{std::string(kTitle) + CLANSettingPage::kNoModule});
    EXPECT_TRUE(m_port.Writes().empty());
}

TEST_F(LanPage, ResultOnTheSeventhTryStillGivesItsMessage) {
    // The fault is used up after six, so the seventh try gets through. The module is set to fail
    // the save, which shows that the message carries the module's own result.
    ASSERT_EQ(Sim("fault drop 6 102"), "ok");
    m_device.Module().lanSaveFails = true;
    m_page.OnSaveConfig();
    Finish();
    EXPECT_EQ(Boxes(), std::vector<std::string>{std::string(kTitle) + "Save config fail"});
}

TEST_F(LanPage, UserNameWithoutPasswordIsRefusedBeforeAnythingIsSent) {
    Edit(lan::kUserName)->setText("admin");
    m_page.OnSaveConfig();
    // Nothing should be queued here. Running the queue anyway would bring out a save that was
    // queued in spite of the refusal.
    Finish();
    EXPECT_EQ(Boxes(), std::vector<std::string>{std::string(kTitle) +
                                                "password can't be empty, can't save config"});
    EXPECT_TRUE(m_port.Writes().empty());
}

TEST_F(LanPage, PasswordWithoutUserNameIsRefusedBeforeAnythingIsSent) {
    Edit(lan::kPassword)->setText("secret");
    m_page.OnSaveConfig();
    Finish();
    EXPECT_EQ(Boxes(), std::vector<std::string>{
                           std::string(kTitle) +
                           "user name can't be empty when a password is given, can't save config"});
    EXPECT_TRUE(m_port.Writes().empty());
}

TEST_F(LanPage, SaveWhoseResultNeverComesSaysSo) {
    // Twenty drops outlast the tries, so the page reports that no result came instead of a success
    // or a failure.
    ASSERT_EQ(Sim("fault drop 20 102"), "ok");
    m_page.OnSaveConfig();
    Finish();
    EXPECT_EQ(Boxes(), std::vector<std::string>{std::string(kTitle) + LocalSteering::kNoResult});
}

// Nobody asked for the read: its failure is told where the fields are, not in a box.
TEST_F(LanPage, FailedReadSaysSoAndKeepsTheFields) {
    Edit(lan::kHostName)->setText("kept");
    ASSERT_EQ(Sim("fault silence on"), "ok");
    ShowLanPage();
    Finish();
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(m_page.toolTip().toStdString(), std::string(CLANSettingPage::kReadFailed) +
                                                  ": the module did not give its network settings");
    EXPECT_EQ(Edit(lan::kHostName)->text(), "kept");
    const std::size_t writes = m_port.Writes().size();
    // Showing the tab again must not repeat the read, even though the first one failed; the count
    // of writes stays the same.
    ShowLanPage();
    Finish();
    EXPECT_EQ(m_port.Writes().size(), writes) << "read once";
}

struct BadMacField {
    const char* name;
    const char* text;
};

// GoogleTest finds this by argument type and prints the case's name in a failure instead of the
// raw bytes of the struct.
void PrintTo(const BadMacField& c, std::ostream* os) {
    *os << c.name;
}

// Gives each bad field the whole LanPage setup afresh, with the other five MAC fields valid.
class LanPageMac : public LanPage, public testing::WithParamInterface<BadMacField> {};

TEST_P(LanPageMac, FieldThatIsNoHexByteIsRefusedAndNothingIsSent) {
    Edit(lan::kFirstMacByte + 2)->setText(GetParam().text);
    m_page.OnSaveConfig();
    Finish();
    ASSERT_EQ(Boxes().size(), 1u);
    // The field at index 2 is called byte 3, since the message counts from one and quotes the text
    // as typed.
    EXPECT_NE(Boxes()[0].find(std::string("MAC byte 3 \"") + GetParam().text + "\""),
              std::string::npos)
        << Boxes()[0];
    EXPECT_TRUE(m_port.Writes().empty());
}

// The names become part of the test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Fields, LanPageMac,
                         testing::Values(BadMacField{"letters", "zz"},
                                         BadMacField{"three_digits", "123"},
                                         BadMacField{"empty", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LanPage, AnAddressThatIsNoneIsRefusedUnlessDhcpIsOn) {
    Edit(lan::kFirstAddress + 1)->setText("192.168.1.300");
    m_page.OnSaveConfig();
    // Checked without Finish: the address is refused at once and the page does not turn busy.
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_NE(Boxes()[0].find("192.168.1.300"), std::string::npos) << Boxes()[0];
    EXPECT_FALSE(m_page.Busy());
    // The bad address stays in its field; the save passes because the addresses are no longer
    // checked.
    m_page.DhcpBox()->click();  // with DHCP no address is sent
    m_page.OnSaveConfig();
    Finish();
    EXPECT_EQ(Boxes().back(), std::string(kTitle) + "Save config success");
}

TEST_F(LanPage, CancelledLoadDefaultSendsNothing) {
    m_answer = false;
    m_page.OnLoadDefault();
    EXPECT_EQ(m_questions,
              std::vector<QString>{QString("inform: ") + CLANSettingPage::kLoadQuestion});
    EXPECT_FALSE(m_page.Busy());
    Finish();
    EXPECT_TRUE(m_port.Writes().empty());
    // A cancel must leave no busy state behind, or this save would get the busy message.
    m_page.OnSaveConfig();  // the next Save Config is accepted
    Finish();
    EXPECT_EQ(Boxes().back(), std::string(kTitle) + "Save config success");
}

TEST_F(LanPage, LoadDefaultReadsTheDefaultsBackAndHidesTheCredentials) {
    m_device.Module().lan.hostName = "changed";
    // Shows the credentials first, so that hiding them after the defaults are loaded is a real
    // change.
    m_page.OnShowChange();
    m_page.OnLoadDefault();
    Finish();
    EXPECT_EQ(Edit(lan::kHostName)->text(),
              QString::fromStdString(sim::SimModule::DefaultLan().hostName));
    EXPECT_TRUE(m_page.Control(lan::kUserName)->isHidden());
    // Loading the defaults must reset the toggle as well as hide the fields; otherwise this click
    // would hide them once more.
    m_page.OnShowChange();  // the next click shows them again
    EXPECT_FALSE(m_page.Control(lan::kUserName)->isHidden());
}

TEST_F(LanPage, DhcpRuleAndShowChange) {
    m_page.DhcpBox()->click();
    // Relies on the ids running on without a gap from the first address field to the fifth
    // caption; an id put in between would be tested too.
    for (int id = lan::kFirstAddress; id <= lan::kFirstAddressCaption + 4; ++id) {
        EXPECT_FALSE(m_page.Control(id)->isEnabled()) << id;
    }
    // A click on the label acts like one on the box, so here it turns DHCP off and frees the
    // address fields.
    m_page.OnDhcpLabelClicked();
    EXPECT_FALSE(m_page.DhcpBox()->isChecked());
    EXPECT_TRUE(m_page.Control(lan::kFirstAddress)->isEnabled());

    for (int id = lan::kUserNameCaption; id <= lan::kPassword; ++id) {
        EXPECT_TRUE(m_page.Control(id)->isHidden()) << id;
    }
    m_page.OnShowChange();
    for (int id = lan::kUserNameCaption; id <= lan::kPassword; ++id) {
        EXPECT_FALSE(m_page.Control(id)->isHidden()) << id;
    }
    EXPECT_EQ(Edit(lan::kPassword)->echoMode(), QLineEdit::Password);
    m_page.OnShowChange();
    EXPECT_TRUE(m_page.Control(lan::kUserName)->isHidden());
}

}  // namespace
}  // namespace korvel
