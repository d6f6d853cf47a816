// The tray program as a viewer of korvel-monitord, on a private system bus with a polkit
// stand-in, the service on korvel-sim's pseudo-terminal: the pages show what the service
// says, a click becomes one command at the module or, refused, none, two viewers see the
// same lines, and a service that stops and comes back is told once and followed again. The
// viewers run in this process on the offscreen platform. Real time: a cycle is about 5 s.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "app/viewer_front.h"
#include "bus/bus_names.h"
#include "monitor/control_ids.h"
#include "pages/battery_a_page.h"
#include "pages/status_page.h"
#include "platform/message_box.h"
#include "tests/support/child_process.h"
#include "tests/support/control_client.h"
#include "tests/support/fake_polkit.h"
#include "tests/support/private_bus.h"
#include "tests/support/sim_on_port_one.h"
#include "tests/support/temp_dir.h"

namespace korvel {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

constexpr auto kCycle = 6s;

// The bus, polkit, the simulator and the service, shared by the suite: starting them and
// waiting for the module to be read takes several cycles.
struct Rig {
    test::TempDir dir;
    test::PrivateBus bus{dir.Path()};
    test::FakePolkit polkit{bus.Address()};
    test::SimOnPortOne sim{KORVEL_SIM_BIN, dir.Path()};
    std::optional<test::ChildProcess> service;

    void StartService() {
        service.emplace(
            std::vector<std::string>{KORVEL_MONITORD_BIN, "--dry-run-poweroff", "--port-dir",
                                     sim.Ports().string()},
            std::vector<std::string>{"KORVEL_STATE_DIR=" + (dir.Path() / "state").string(),
                                     "XDG_RUNTIME_DIR=" + dir.Path().string(),
                                     "DBUS_SYSTEM_BUS_ADDRESS=" + bus.Address()});
    }
    void StopService() {
        service->Terminate();
        service->Wait(10000);
        service.reset();
    }
    long Requests(const char* code) {
        return std::stol(test::SendControlLine(sim.Control(), std::string("requests ") + code));
    }
};

// Runs the window's loop until `done` holds or `limit` passes.
template <typename Predicate>
bool Eventually(std::chrono::milliseconds limit, Predicate done) {
    const auto deadline = Steady::now() + limit;
    while (!done()) {
        if (Steady::now() > deadline) {
            return false;
        }
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

void Idle(std::chrono::milliseconds span) {
    Eventually(span, [] { return false; });
}

template <typename Page>
Page* PageOf(CPellamSheet& sheet) {
    for (SheetPage* page : sheet.Pages()) {
        if (auto* found = dynamic_cast<Page*>(page)) {
            return found;
        }
    }
    return nullptr;
}

// Whether this process holds a descriptor on `device`.
bool Holds(const std::filesystem::path& device) {
    const auto target = std::filesystem::canonical(device);
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (std::filesystem::read_symlink(fd.path(), error) == target) {
            return true;
        }
    }
    return false;
}

class ViewerOfTheService : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!test::PrivateBus::Available()) {
            return;
        }
        s_rig = new Rig;
        if (s_rig->bus.Address().empty() || !s_rig->polkit.Ready() || !s_rig->sim.Started()) {
            return;
        }
        s_rig->StartService();
    }
    static void TearDownTestSuite() {
        delete s_rig;
        s_rig = nullptr;
    }

    void SetUp() override {
        if (s_rig == nullptr) {
            GTEST_SKIP() << "no dbus-daemon to run a private bus";
        }
        ASSERT_TRUE(s_rig->service && s_rig->service->Started());
        MessageBox::SetPresenter([this](const std::string& text, const std::string&) {
            std::lock_guard lock(m_mutex);
            m_boxes.push_back(text);
        });
    }
    void TearDown() override { MessageBox::SetPresenter(nullptr); }

    std::unique_ptr<ViewerFront> NewViewer() {
        bus::BusConnection::Opened connection =
            bus::BusConnection::OpenAddress(s_rig->bus.Address());
        EXPECT_TRUE(connection) << connection.Error().Describe();
        return connection ? std::make_unique<ViewerFront>(std::move(*connection)) : nullptr;
    }

    // A viewer showing a read module: identified (both battery pages) and polled.
    std::unique_ptr<ViewerFront> ReadyViewer() {
        auto viewer = NewViewer();
        EXPECT_TRUE(Eventually(4 * kCycle, [&] {
            auto* a = PageOf<CBatteryAPage>(viewer->Sheet());
            return viewer->Sheet().TabMask() == 0x3F && a != nullptr &&
                   !a->Value(0)->text().trimmed().isEmpty() && a->Value(0)->text().trimmed() != "0";
        })) << s_rig->service->Stderr();
        return viewer;
    }

    std::vector<std::string> Boxes() {
        std::lock_guard lock(m_mutex);
        return m_boxes;
    }

    // korvel-status's reading of the service.
    std::string Status(const std::string& name) {
        test::ChildProcess status({KORVEL_STATUS_BIN},
                                  {"DBUS_SYSTEM_BUS_ADDRESS=" + s_rig->bus.Address()});
        status.Wait(10000);
        const std::string out = status.Stdout();
        const auto at = out.find(name + ": ");
        if (at == std::string::npos) {
            return {};
        }
        const auto start = at + name.size() + 2;
        return out.substr(start, out.find('\n', start) - start);
    }

    static Rig* s_rig;
    std::mutex m_mutex;
    std::vector<std::string> m_boxes;
};

Rig* ViewerOfTheService::s_rig = nullptr;

TEST_F(ViewerOfTheService, PagesTrayLogAndAboutFollowTheService) {
    auto viewer = ReadyViewer();
    ASSERT_NE(viewer, nullptr);
    CPellamSheet& sheet = viewer->Sheet();
    auto* a = PageOf<CBatteryAPage>(sheet);
    // The same capacity as korvel-status reads from the service.
    EXPECT_TRUE(Eventually(2 * kCycle, [&] {
        return a->Value(0)->text().trimmed().toStdString() == Status("battery.pack.a.charge");
    })) << a->Value(0)->text().toStdString();
    auto* status = PageOf<CStatusPage>(sheet);
    EXPECT_EQ(status->ShownPicture(control::status::kDcYes), StatusIndicators::kLit);
    EXPECT_EQ(viewer->About().Mode().toStdString(), bus::MonitorBusViewer::kWatched);
    EXPECT_NE(viewer->About().Label(CInfoPage::kFirmware)->text(), "VER");
    EXPECT_TRUE(sheet.TrayIcon().Tooltip().endsWith(bus::MonitorBusViewer::kWatched))
        << sheet.TrayIcon().Tooltip().toStdString();
    // The run's lines so far: the service's search and identification are among them.
    EXPECT_FALSE(viewer->Log().History().empty());
    // The History window reads the service's database.
    sheet.OnHistory();
    CHistoryWindow* history = sheet.HistoryWindow();
    ASSERT_NE(history, nullptr);
    EXPECT_TRUE(Eventually(3 * kCycle, [&] {
        history->Reload();
        return history->Events()->count() > 0;
    })) << history->ReadOut()->text().toStdString();
    // A viewer never opens the module's port.
    EXPECT_FALSE(Holds(s_rig->sim.Ports() / "com1"));
}

TEST_F(ViewerOfTheService, AnAllowedClickReachesTheModuleOnceARefusedOneNever) {
    auto viewer = ReadyViewer();
    ASSERT_NE(viewer, nullptr);
    CSettingPage& setting = viewer->Setting();
    const long before = s_rig->Requests("0x43") + s_rig->Requests("0x44");

    s_rig->polkit.Refuse(bus::kActionBuzzer);
    const int shown = setting.PictureState(ModuleOption::kBuzzer);
    setting.OnBuzzerToggle();
    EXPECT_TRUE(Eventually(5s, [&] { return !Boxes().empty(); }));
    ASSERT_EQ(Boxes().size(), 1U);
    EXPECT_EQ(Boxes()[0].rfind("The system service did not allow it: ", 0), 0U) << Boxes()[0];
    EXPECT_TRUE(Eventually(2s, [&] {
        return setting.PictureState(ModuleOption::kBuzzer) == shown;
    })) << "the toggle shows the module's state again";
    Idle(2 * kCycle);
    EXPECT_EQ(s_rig->Requests("0x43") + s_rig->Requests("0x44"), before) << "nothing sent";

    s_rig->polkit.Allow(bus::kActionBuzzer);
    setting.OnBuzzerToggle();
    EXPECT_TRUE(Eventually(2 * kCycle, [&] {
        return s_rig->Requests("0x43") + s_rig->Requests("0x44") == before + 1;
    }));
    Idle(kCycle);
    EXPECT_EQ(s_rig->Requests("0x43") + s_rig->Requests("0x44"), before + 1) << "sent once";
    EXPECT_EQ(Boxes().size(), 1U);
    // The clicks asked polkit with a password prompt allowed; the page's own read of the
    // network settings (refused here, and said on the page, not in a box) without one.
    const auto asked = s_rig->polkit.Asked();
    const auto interactive = s_rig->polkit.Interactive();
    for (std::size_t i = 0; i < asked.size(); ++i) {
        EXPECT_EQ(interactive[i], asked[i] != bus::kActionReadNetwork) << asked[i];
    }
    EXPECT_NE(viewer->Lan().toolTip().toStdString().find(CLANSettingPage::kReadFailed),
              std::string::npos);
}

TEST_F(ViewerOfTheService, TwoViewersSeeTheSameLinesInTheSameOrder) {
    auto first = ReadyViewer();
    auto second = ReadyViewer();
    ASSERT_TRUE(first && second);
    const std::size_t firstBefore = first->Log().History().size();
    const std::size_t secondBefore = second->Log().History().size();
    const auto newLines = [](ViewerFront& viewer, std::size_t before) {
        const auto all = viewer.Log().History();
        return std::vector<LogEntry>(all.begin() + static_cast<long>(before), all.end());
    };
    const auto seen = [&](const std::string& text) {
        const auto lines = newLines(*first, firstBefore);
        return std::any_of(lines.begin(), lines.end(), [&](const LogEntry& entry) {
            return entry.line.find(text) != std::string::npos;
        });
    };
    // Each change waits for the monitor to see it: a loaded machine stretches the cycles.
    ASSERT_EQ(test::SendControlLine(s_rig->sim.Control(), "dc off"), "ok");
    EXPECT_TRUE(Eventually(3 * kCycle, [&] { return seen("DC Input Off"); }));
    ASSERT_EQ(test::SendControlLine(s_rig->sim.Control(), "dc on"), "ok");
    EXPECT_TRUE(Eventually(3 * kCycle, [&] { return seen("DC Input On"); }));
    Idle(2s);
    const auto seenFirst = newLines(*first, firstBefore);
    EXPECT_EQ(seenFirst, newLines(*second, secondBefore));
    ASSERT_GE(seenFirst.size(), 2U);
    EXPECT_NE(seenFirst.front().line.find("DC"), std::string::npos) << seenFirst.front().line;
}

// Last: it stops the service and starts it again.
TEST_F(ViewerOfTheService, AStoppedServiceIsToldOnceAndFollowedWhenItReturns) {
    auto viewer = ReadyViewer();
    ASSERT_NE(viewer, nullptr);
    auto* status = PageOf<CStatusPage>(viewer->Sheet());
    s_rig->StopService();
    EXPECT_TRUE(
        Eventually(5s, [&] { return viewer->About().Mode() == bus::MonitorBusViewer::kUnknown; }));
    Idle(2s);
    const auto warnings = [&] {
        int count = 0;
        for (const LogEntry& entry : viewer->Log().History()) {
            count += entry.line.find(bus::MonitorBusViewer::kStopped) != std::string::npos;
        }
        return count;
    };
    EXPECT_EQ(warnings(), 1);
    // Unknown, not off: neither DC picture is lit, and each says why.
    EXPECT_EQ(status->ShownPicture(control::status::kDcNo), StatusIndicators::kUnlit);
    EXPECT_EQ(status->ShownPicture(control::status::kDcYes), StatusIndicators::kUnlit);
    EXPECT_EQ(status->Indicator(control::status::kDcNo)->TooltipText().toStdString(),
              bus::MonitorBusViewer::kUnknown);
    EXPECT_EQ(status->ShownPicture(control::status::kPacks[0].badge),
              StatusIndicators::kBadgeUnknown)
        << "a pack's badge says neither On nor Off";
    EXPECT_TRUE(viewer->Sheet().TrayIcon().Tooltip().contains("not running"));

    s_rig->StartService();
    EXPECT_TRUE(Eventually(4 * kCycle, [&] {
        return status->ShownPicture(control::status::kDcYes) == StatusIndicators::kLit;
    })) << s_rig->service->Stderr();
    EXPECT_EQ(viewer->About().Mode().toStdString(), bus::MonitorBusViewer::kWatched);
    EXPECT_EQ(warnings(), 1);
    EXPECT_FALSE(Holds(s_rig->sim.Ports() / "com1"));
}

}  // namespace
}  // namespace korvel
