// The tray program as a new user starts it on a desktop: an X server (Xvfb), a notification
// area (trayer) and korvel-monitor --simulate. The sheet is checked on a grab of the screen.
// Skipped where the machine has no Xvfb.

#include <gtest/gtest.h>

#include <QImage>
#include <optional>
#include <thread>

#include "controls/dialog_builder.h"
#include "resources/resource_library.h"
#include "tests/support/child_process.h"
#include "tests/support/control_client.h"
#include "tests/support/temp_dir.h"

namespace korvel {
namespace {

constexpr int kCycleMs = 6000;

bool OnPath(const std::string& program) {
    test::ChildProcess which({"/usr/bin/which", program});
    return which.Wait(5000) == 0;
}

// Every place where `picture` stands in `screen`, by its top-left corner.
std::vector<QPoint> Find(const QImage& screen, const QImage& picture) {
    std::vector<QPoint> found;
    for (int y = 0; y + picture.height() <= screen.height(); ++y) {
        for (int x = 0; x + picture.width() <= screen.width(); ++x) {
            if (screen.pixel(x, y) != picture.pixel(0, 0)) {
                continue;
            }
            if (screen.copy(x, y, picture.width(), picture.height()) == picture) {
                found.emplace_back(x, y);
            }
        }
    }
    return found;
}

class TrayProgram : public testing::Test {
protected:
    void SetUp() override {
        if (!OnPath("Xvfb")) {
            GTEST_SKIP() << "no Xvfb on this machine";
        }
        std::filesystem::create_directories(m_runtime);
        m_xvfb.emplace(std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0",
                                                "1024x768x24", "-nolisten", "tcp"});
        const std::string display = m_xvfb->ReadLine(10000);
        ASSERT_FALSE(display.empty()) << m_xvfb->Stderr();
        m_display = ":" + display;
        if (OnPath("trayer")) {
            m_tray.emplace(
                std::vector<std::string>{"/usr/bin/trayer", "--edge", "bottom", "--align", "right"},
                Env());
        }
    }

    std::vector<std::string> Env() const {
        return {"DISPLAY=" + m_display, "KORVEL_STATE_DIR=" + m_state.string(),
                "XDG_RUNTIME_DIR=" + m_runtime.string(), "QT_QPA_PLATFORM=xcb", "WAYLAND_DISPLAY="};
    }

    // The monitor with its debug traces on stdout.
    std::unique_ptr<test::ChildProcess> StartMonitor(const std::string& options = "") {
        return std::make_unique<test::ChildProcess>(
            std::vector<std::string>{"/bin/sh", "-c",
                                     std::string("exec ") + KORVEL_MONITOR_BIN + " --simulate " +
                                         options + " --debug 2>&1"},
            Env());
    }

    int XdoTool(const std::vector<std::string>& args) {
        std::vector<std::string> argv{"/usr/bin/xdotool"};
        argv.insert(argv.end(), args.begin(), args.end());
        test::ChildProcess xdotool(argv, Env());
        return xdotool.Wait(10000);
    }

    bool WaitFor(test::ChildProcess& process, const std::string& text, int timeoutMs) {
        std::vector<std::string> lines;
        const bool found = process.WaitForLine(text, timeoutMs, &lines);
        for (const auto& line : lines) {
            m_seen += line + "\n";
        }
        return found;
    }

    QImage GrabScreen() {
        const std::filesystem::path shot = m_dir.Path() / "screen.png";
        test::ChildProcess grab({KORVEL_GRAB_BIN, shot.string()}, Env());
        EXPECT_EQ(grab.Wait(10000), 0) << grab.Stderr();
        return QImage(QString::fromStdString(shot.string())).convertToFormat(QImage::Format_RGB32);
    }

    test::TempDir m_dir;
    std::filesystem::path m_state = m_dir.Path() / "state";
    std::filesystem::path m_runtime = m_dir.Path() / "run";
    std::optional<test::ChildProcess> m_xvfb;
    std::optional<test::ChildProcess> m_tray;
    std::string m_display;
    std::string m_seen;
};

TEST_F(TrayProgram, ShowsTheSheetAndTrayThenTheFullPageSetAndHandsOverToASecondStart) {
    auto monitor = StartMonitor();
    ASSERT_TRUE(WaitFor(*monitor, "sheet: tabs 39", kCycleMs)) << m_seen;
    if (m_tray) {
        EXPECT_NE(m_seen.find("tray: icon in the notification area"), std::string::npos) << m_seen;
    }
    ASSERT_TRUE(WaitFor(*monitor, "sheet: tabs 3f", 3 * kCycleMs)) << m_seen;

    // After identification the six tabs stand 71 pixels apart, STATUS selected. The
    // screen is taken again until the new tabs have been painted.
    QImage screen;
    for (int attempt = 0; attempt < 20; ++attempt) {
        screen = GrabScreen();
        if (!Find(screen, ResourceLibrary::Bitmap(291)).empty()) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    const std::vector<QPoint> status = Find(screen, ResourceLibrary::Bitmap(284));
    ASSERT_EQ(status.size(), 1u);
    const int others[] = {291, 292, 293, 294, 290};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(Find(screen, ResourceLibrary::Bitmap(others[i])),
                  std::vector<QPoint>{status[0] + QPoint(71 * (i + 1), 0)})
            << "tab " << i + 1;
    }

    auto second = StartMonitor();
    EXPECT_EQ(second->Wait(10000), 0);
    EXPECT_NE(second->Stdout().find("already running"), std::string::npos) << second->Stdout();
    EXPECT_TRUE(WaitFor(*monitor, "sheet: to the front", 5000)) << m_seen;

    monitor->Terminate();
    EXPECT_EQ(monitor->Wait(10000), 0);
    EXPECT_EQ((m_seen + monitor->Stdout()).find("power-off"), std::string::npos);
}

// Pixels that differ between two grabs in the region right of and below the sheet, where
// the notice stands above the notification area.
int ChangedBesideTheSheet(const QImage& a, const QImage& b) {
    int changed = 0;
    for (int y = 300; y < a.height(); ++y) {
        for (int x = 780; x < a.width(); ++x) {
            changed += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
        }
    }
    return changed;
}

TEST_F(TrayProgram, NoticeStaysOnScreenLongEnoughToBeRead) {
    if (!m_tray) {
        GTEST_SKIP() << "no notification area (trayer) for the notice";
    }
    auto monitor = StartMonitor();
    // Both simulated packs are full: the rules' first run says so.
    ASSERT_TRUE(WaitFor(*monitor, "tray: notice for 10000 ms: Battery", 4 * kCycleMs)) << m_seen;
    const auto raised = std::chrono::steady_clock::now();
    std::this_thread::sleep_until(raised + std::chrono::seconds(3));
    const QImage withNotice = GrabScreen();
    // Both notices (A and B) have gone 10 s after the second one.
    ASSERT_TRUE(WaitFor(*monitor, "tray: notice for 10000 ms: Battery", 2 * kCycleMs)) << m_seen;
    std::this_thread::sleep_for(std::chrono::seconds(12));
    const QImage without = GrabScreen();
    EXPECT_GT(ChangedBesideTheSheet(withNotice, without), 3000)
        << "a notice three seconds old is still on the screen";
    monitor->Terminate();
    EXPECT_EQ(monitor->Wait(10000), 0);
}

TEST_F(TrayProgram, ExitFromTheMenuEndsWithoutAPowerOff) {
    if (!OnPath("xdotool")) {
        GTEST_SKIP() << "no xdotool on this machine";
    }
    auto monitor = StartMonitor();
    ASSERT_TRUE(WaitFor(*monitor, "sheet: tabs 3f", 4 * kCycleMs)) << m_seen;
    const std::vector<QPoint> status = Find(GrabScreen(), ResourceLibrary::Bitmap(284));
    ASSERT_EQ(status.size(), 1u);
    // The window's menu is the tray's: "System Log", "History", then "Exit" (the last item).
    const QPoint inside = status[0] + QPoint(200, 330);
    ASSERT_EQ(XdoTool({"mousemove", std::to_string(inside.x()), std::to_string(inside.y()), "click",
                       "3"}),
              0);
    ASSERT_EQ(XdoTool({"sleep", "0.5", "key", "Up", "Return"}), 0);
    EXPECT_EQ(monitor->Wait(10000), 0) << m_seen;
    EXPECT_EQ((m_seen + monitor->Stdout()).find("power-off"), std::string::npos)
        << monitor->Stdout();
}

TEST_F(TrayProgram, ModuleShutdownClosesThePortThenPowersOff) {
    auto monitor = StartMonitor("--scenario module-shutdown");
    ASSERT_TRUE(WaitFor(*monitor, "dry run: power-off requested", 8 * kCycleMs)) << m_seen;
    EXPECT_EQ(monitor->Wait(10000), 0) << monitor->Stdout();
}

// The tray program against korvel-sim on a pseudo-terminal, driven through its control
// socket: a DC cut shows on the STATUS page, a toggle click reaches the module.
class TrayProgramWithSimulator : public TrayProgram {
protected:
    void SetUp() override {
        TrayProgram::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        if (!OnPath("xdotool")) {
            GTEST_SKIP() << "no xdotool on this machine";
        }
        std::filesystem::create_directories(m_ports);
        m_sim.emplace(std::vector<std::string>{KORVEL_SIM_BIN, "--link",
                                               (m_ports / "com1").string(), "--control",
                                               m_control.string()});
        ASSERT_EQ(m_sim->ReadLine(10000).rfind("/dev/pts/", 0), 0u) << m_sim->Stderr();
    }

    std::string Control(const std::string& line) { return test::SendControlLine(m_control, line); }
    // The module's options line of its status.
    std::string Options() { return test::SendControlLine(m_control, "status", 3); }

    // The sheet's client origin on the screen, found by its selected STATUS tab.
    std::optional<QPoint> SheetOrigin() {
        const std::vector<QPoint> status = Find(GrabScreen(), ResourceLibrary::Bitmap(284));
        if (status.size() != 1) {
            return std::nullopt;
        }
        return status[0] - QPoint(45, 36);
    }

    // Grabs the screen until `picture` stands at `at`, for up to `timeoutMs`.
    bool WaitForPicture(QPoint at, int picture, int timeoutMs) {
        const QImage expected = ResourceLibrary::Bitmap(picture);
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            if (GrabScreen().copy(QRect(at, expected.size())) == expected) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        return false;
    }

    void Click(QPoint at) {
        ASSERT_EQ(
            XdoTool({"mousemove", std::to_string(at.x()), std::to_string(at.y()), "click", "1"}),
            0);
    }

    std::filesystem::path m_ports = m_dir.Path() / "ports";
    std::filesystem::path m_control = m_dir.Path() / "control";
    std::optional<test::ChildProcess> m_sim;
};

TEST_F(TrayProgramWithSimulator, DcCutShowsOnTheStatusPageAndAToggleReachesTheModule) {
    test::ChildProcess monitor(
        {"/bin/sh", "-c",
         std::string("exec ") + KORVEL_MONITOR_BIN + " --dry-run-poweroff --debug --port-dir " +
             m_ports.string() + " 2>&1"},
        Env());
    ASSERT_TRUE(WaitFor(monitor, "sheet: tabs 3f", 4 * kCycleMs)) << m_seen;
    std::optional<QPoint> origin;
    for (int attempt = 0; attempt < 20 && !origin; ++attempt) {
        origin = SheetOrigin();
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    ASSERT_TRUE(origin);
    const QPoint page = *origin + QPoint(43, 58);
    // The STATUS page's DC indicators: 1000 (Yes) and 1001 (No).
    const QPoint yes = page + DialogUnits::ToPixels(98, 15, 0, 0).topLeft();
    const QPoint no = page + DialogUnits::ToPixels(138, 15, 0, 0).topLeft();
    ASSERT_TRUE(WaitForPicture(yes, 275, 2 * kCycleMs));

    ASSERT_EQ(Control("dc off"), "ok");
    EXPECT_TRUE(WaitForPicture(no, 275, 2 * kCycleMs)) << "DC cut not shown within two cycles";
    EXPECT_TRUE(WaitForPicture(yes, 142, 1000));

    // SETTING is the fifth tab; its buzzer toggle silences the module's buzzer.
    Click(*origin + QPoint(45 + 71 * 4 + 34, 36 + 9));
    ASSERT_NE(Options().find("options: buzzer on"), std::string::npos) << Options();
    Click(page + DialogUnits::ToPixels(158, 12, 0, 0).topLeft() + QPoint(11, 11));
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(2 * kCycleMs);
    std::string status;
    while (std::chrono::steady_clock::now() < deadline &&
           (status = Options()).find("options: buzzer off") == std::string::npos) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    EXPECT_NE(status.find("options: buzzer off"), std::string::npos) << status;

    monitor.Terminate();
    EXPECT_EQ(monitor.Wait(10000), 0);
}

}  // namespace
}  // namespace korvel
