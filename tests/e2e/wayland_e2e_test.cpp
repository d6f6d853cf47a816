// The tray program on a Wayland desktop, as Debian's GNOME and KDE sessions show tray icons:
// as a StatusNotifierItem. sway on its headless back end with waybar's tray (the watcher and
// a host), a session bus of the test's own and, on it, a notification server of the test's
// own that keeps what it is sent. Everything of the desktop runs as nobody (sway refuses to
// run as root) in the test's folder; skipped with the reason where sway cannot start.

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/private_bus.h"
#include "tests/support/temp_dir.h"

namespace korvel {
namespace {

// Builds a small Wayland desktop around the tray program and checks over the session bus what a
// tray host and a notification server receive from it. SetUp goes in order of need: files, bus,
// notification server, compositor, bar; the test itself starts the monitor last. The fixture is
// client and server on the one connection m_client, and PumpUntil serves that connection while it
// waits for a condition. Notices that arrive meanwhile are stored by OnNotify in m_notices, where
// Noticed looks for them.
constexpr uid_t kDesktopUser = 65534;  // nobody
// This is the path on 64-bit x86 Debian; where the plugin lies elsewhere, SetUp skips the test.
constexpr const char* kWaylandPlugin =
    "/usr/lib/x86_64-linux-gnu/qt6/plugins/platforms/libqwayland-generic.so";
// This is an interface name. The bus name that owns the item comes from the watcher's list at run
// time.
constexpr const char* kItem = "org.kde.StatusNotifierItem";
// Serves both as the watcher's bus name and as its interface.
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";

// The labels of a dbusmenu layout, depth first, from a message at a "(ia{sv}av)".
void ReadLabels(sd_bus_message* m, std::vector<std::string>& labels) {
    // A value of 0 or less means the end or another type; the labels found so far are then kept as
    // they are.
    if (sd_bus_message_enter_container(m, 'r', "ia{sv}av") <= 0) {
        return;
    }
    // The id is not used, but a message is read in sequence, so it must be consumed to reach the
    // properties.
    std::int32_t id = 0;
    sd_bus_message_read(m, "i", &id);
    sd_bus_message_enter_container(m, 'a', "{sv}");
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
        const char* key = nullptr;
        sd_bus_message_read(m, "s", &key);
        // The variant is entered for a label and otherwise skipped whole. Either way it must be
        // used up, since sd-bus refuses to leave a container with unread content.
        if (std::string(key) == "label" && sd_bus_message_enter_container(m, 'v', "s") > 0) {
            const char* label = nullptr;
            sd_bus_message_read(m, "s", &label);
            // The string belongs to the message, so it is copied to outlive the caller's unref.
            labels.emplace_back(label);
            sd_bus_message_exit_container(m);
        } else {
            sd_bus_message_skip(m, "v");
        }
        sd_bus_message_exit_container(m);
    }
    sd_bus_message_exit_container(m);
    sd_bus_message_enter_container(m, 'a', "v");
    // Each child is a variant around the same structure, so the function calls itself at the
    // child's position. An entry without a label adds nothing: an unlabelled root with children
    // "History" and "Exit" gives just those two.
    while (sd_bus_message_enter_container(m, 'v', "(ia{sv}av)") > 0) {
        ReadLabels(m, labels);
        sd_bus_message_exit_container(m);
    }
    sd_bus_message_exit_container(m);
    sd_bus_message_exit_container(m);
}

// GoogleTest makes a new fixture for each test, so folder, bus and desktop are not shared between
// tests. TearDown also runs after a skip or a failure in SetUp and must cope with a desktop that
// is half built.
class WaylandDesktop : public testing::Test {
protected:
    void SetUp() override {
        for (const char* needed : {"/usr/bin/sway", "/usr/bin/waybar", "/usr/bin/grim",
                                   "/usr/bin/setpriv", kWaylandPlugin}) {
            if (::access(needed, F_OK) != 0) {
                GTEST_SKIP() << needed << " is missing (Debian's sway, waybar, grim, qt6-wayland)";
            }
        }
        if (!test::PrivateBus::Available()) {
            GTEST_SKIP() << "no dbus-daemon";
        }
        for (const auto& folder : {m_runtime, m_home, m_state}) {
            std::filesystem::create_directories(folder);
        }
        // The XDG base directory specification asks for mode 0700 on the runtime folder.
        std::filesystem::permissions(m_runtime, std::filesystem::perms::owner_all);
        std::ofstream(m_dir.Path() / "sway.conf") << "output HEADLESS-1 resolution 1024x768\n";
        std::ofstream(m_dir.Path() / "waybar.json")
            << R"({"layer": "top", "position": "top", "height": 30,)"
               R"( "modules-right": ["tray", "clock"], "tray": {"icon-size": 22}})";
        // The DC input fails 5 s in, the packs full: a cut announced, no power-off.
        std::ofstream(m_scenario) << "5 dc off\n";
        // Handing over comes after the files are written and before the desktop starts, or the
        // unprivileged processes could not write here. The iterator does not yield the top folder,
        // which therefore gets its own chown.
        if (::geteuid() == 0) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(m_dir.Path())) {
                ASSERT_EQ(::chown(entry.path().c_str(), kDesktopUser, kDesktopUser), 0);
            }
            ASSERT_EQ(::chown(m_dir.Path().c_str(), kDesktopUser, kDesktopUser), 0);
        }

        // The bus comes before any desktop process because Env() reads its address.
        m_bus.emplace(m_dir.Path(), test::PrivateBus::Kind::kSession);
        ASSERT_FALSE(m_bus->Address().empty()) << m_bus->Stderr();
        m_client = test::ConnectTo(m_bus->Address());
        ASSERT_NE(m_client, nullptr);
        ServeNotifications();

        m_sway.emplace(
            AsDesktopUser({"/usr/bin/sway", "-c", (m_dir.Path() / "sway.conf").string()}), Env());
        // The socket's appearance is the sign that sway accepts clients, and wayland-1 is the name
        // Env() gives them.
        if (!PumpUntil([this] { return std::filesystem::exists(m_runtime / "wayland-1"); },
                       15000)) {
            // Sway is ended and waited for before its error output goes into the skip message.
            m_sway->Terminate();
            m_sway->Wait(5000);
            GTEST_SKIP() << "sway did not start on its headless back end: " << m_sway->Stderr();
        }
        m_waybar.emplace(
            AsDesktopUser({"/usr/bin/waybar", "-c", (m_dir.Path() / "waybar.json").string()}),
            Env());
        // The monitor starts after this, so a watcher is already there for its item to register
        // with.
        ASSERT_TRUE(PumpUntil([this] { return HasOwner(kWatcher); }, 15000))
            << "waybar's tray did not take the watcher's name: " << m_waybar->Stderr();
    }

    void TearDown() override {
        // The order is the reverse of the start, so clients leave before their compositor. Those
        // never started are empty and passed over.
        for (auto* process : {&m_monitor, &m_waybar, &m_sway}) {
            if (*process) {
                (*process)->Terminate();
                (*process)->Wait(5000);
            }
        }
        // The bus is a member and still runs here, so the connection can flush before it closes.
        if (m_client != nullptr) {
            sd_bus_flush_close_unref(m_client);
        }
    }

    // Needs m_bus to be set. An empty DISPLAY and the wayland platform keep Qt from using an X
    // server, while the WLR_ settings let sway run without a screen, input devices or a GPU.
    std::vector<std::string> Env() const {
        return {"XDG_RUNTIME_DIR=" + m_runtime.string(),
                "HOME=" + m_home.string(),
                "XDG_CONFIG_HOME=" + (m_home / ".config").string(),
                "DBUS_SESSION_BUS_ADDRESS=" + m_bus->Address(),
                "WAYLAND_DISPLAY=wayland-1",
                "DISPLAY=",
                "WLR_BACKENDS=headless",
                "WLR_LIBINPUT_NO_DEVICES=1",
                "WLR_RENDERER=pixman",
                "QT_QPA_PLATFORM=wayland",
                "KORVEL_STATE_DIR=" + m_state.string()};
    }

    // As root, {"/usr/bin/grim", shot} becomes setpriv --reuid=65534 --regid=65534 --clear-groups
    // -- /usr/bin/grim shot; otherwise it stays unchanged. setpriv replaces itself with the
    // program, so signals sent to the child reach the program.
    static std::vector<std::string> AsDesktopUser(std::vector<std::string> argv) {
        if (::geteuid() == 0) {
            const std::string id = std::to_string(kDesktopUser);
            argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id,
                                       "--clear-groups", "--"});
        }
        return argv;
    }

    // The test's notification server: what a desktop's would show, kept as "summary\nbody".
    void ServeNotifications() {
        // The table is static because sd-bus keeps a pointer to it for as long as the object is
        // registered.
        static const sd_bus_vtable kNotifications[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", &WaylandDesktop::OnNotify,
                          SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_METHOD("GetCapabilities", "", "as", &WaylandDesktop::OnCapabilities,
                          SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_METHOD("GetServerInformation", "", "ssss", &WaylandDesktop::OnInformation,
                          SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_METHOD("CloseNotification", "u", "", &WaylandDesktop::OnClose,
                          SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_VTABLE_END};
        // The object is added before the name is requested, so a caller that sees the name finds
        // the object behind it. Passing this makes the fixture the self argument of OnNotify.
        ASSERT_GE(sd_bus_add_object_vtable(m_client, nullptr, "/org/freedesktop/Notifications",
                                           "org.freedesktop.Notifications", kNotifications, this),
                  0);
        ASSERT_GE(sd_bus_request_name(m_client, "org.freedesktop.Notifications", 0), 0);
    }

    static int OnNotify(sd_bus_message* m, void* self, sd_bus_error*) {
        const char* app = nullptr;
        std::uint32_t replaces = 0;
        const char* icon = nullptr;
        const char* summary = nullptr;
        const char* body = nullptr;
        // Reads the first five arguments; the actions, hints and time-out that follow are left
        // unread.
        sd_bus_message_read(m, "susss", &app, &replaces, &icon, &summary, &body);
        auto* desktop = static_cast<WaylandDesktop*>(self);
        desktop->m_notices.push_back(std::string(summary) + "\n" + body);
        // The id is the new count, so the first notice gets 1 and 0, which the notification
        // specification rules out, is never returned. A replacement is also stored as a new entry.
        return sd_bus_reply_method_return(m, "u",
                                          static_cast<std::uint32_t>(desktop->m_notices.size()));
    }
    static int OnCapabilities(sd_bus_message* m, void*, sd_bus_error*) {
        // An array is passed as its length, 1, followed by its elements.
        return sd_bus_reply_method_return(m, "as", 1, "body");
    }
    static int OnInformation(sd_bus_message* m, void*, sd_bus_error*) {
        return sd_bus_reply_method_return(m, "ssss", "korvel-test", "korvel", "1", "1.2");
    }
    static int OnClose(sd_bus_message* m, void*, sd_bus_error*) {
        // The notice stays in m_notices, so Noticed still finds it after it has been closed.
        return sd_bus_reply_method_return(m, "");
    }

    // Serves the bus until `done` or the time-out.
    bool PumpUntil(const std::function<bool()>& done, int timeoutMs) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        // The condition is checked before the clock, so one that already holds returns true even
        // with a time-out of 0.
        while (!done()) {
            if (std::chrono::steady_clock::now() >= end) {
                return false;
            }
            // A positive result means something was handled and more may be queued, so this drains
            // the queue before sleeping.
            while (sd_bus_process(m_client, nullptr) > 0) {
            }
            // The wait is in microseconds: at most 0.1 s, so conditions that bring no bus traffic,
            // such as a file appearing, are still checked regularly.
            sd_bus_wait(m_client, 100000);
        }
        return true;
    }

    bool HasOwner(const char* name) {
        sd_bus_message* reply = nullptr;
        // sd-bus stores a D-Bus boolean as an int; a C++ bool would be too small for it.
        int has = 0;
        if (sd_bus_call_method(m_client, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", "NameHasOwner", nullptr, &reply, "s",
                               name) >= 0) {
            sd_bus_message_read(reply, "b", &has);
        }
        // The reply is still null after a failed call, which unref accepts.
        sd_bus_message_unref(reply);
        return has != 0;
    }

    std::vector<std::string> RegisteredItems() {
        char** items = nullptr;
        std::vector<std::string> found;
        if (sd_bus_get_property_strv(m_client, kWatcher, "/StatusNotifierWatcher", kWatcher,
                                     "RegisteredStatusNotifierItems", nullptr, &items) >= 0) {
            for (char** item = items; item != nullptr && *item != nullptr; ++item) {
                found.emplace_back(*item);
                // The caller owns both the strings and the array, so each string is freed once
                // copied, and the array after the loop.
                std::free(*item);
            }
            std::free(items);
        }
        return found;
    }

    std::string StringProperty(const std::string& service, const std::string& path,
                               const char* name) {
        char* value = nullptr;
        std::string text;
        if (sd_bus_get_property_string(m_client, service.c_str(), path.c_str(), kItem, name,
                                       nullptr, &value) >= 0) {
            // On failure the text stays empty, so a caller polling for "Active" simply sees no
            // match and tries again.
            text = value;
        }
        std::free(value);
        return text;
    }

    // The tooltip's title and text, as a host shows them.
    std::pair<std::string, std::string> ToolTip(const std::string& service,
                                                const std::string& path) {
        sd_bus_message* reply = nullptr;
        std::pair<std::string, std::string> tip;
        if (sd_bus_get_property(m_client, service.c_str(), path.c_str(), kItem, "ToolTip", nullptr,
                                &reply, "(sa(iiay)ss)") >= 0 &&
            sd_bus_message_enter_container(reply, 'r', "sa(iiay)ss") > 0) {
            const char* icon = nullptr;
            const char* title = nullptr;
            const char* text = nullptr;
            sd_bus_message_read(reply, "s", &icon);
            // The icon pictures lie between the icon name and the title and must be passed over to
            // reach it.
            sd_bus_message_skip(reply, "a(iiay)");
            sd_bus_message_read(reply, "ss", &title, &text);
            // Copies both strings while the reply that owns them is still held.
            tip = {title, text};
        }
        sd_bus_message_unref(reply);
        return tip;
    }

    std::vector<std::string> MenuLabels(const std::string& service, const std::string& menu) {
        sd_bus_message* reply = nullptr;
        std::vector<std::string> labels;
        // Asks from the root item, 0, to unlimited depth, -1; the last 0 is the length of an empty
        // list of property names.
        if (sd_bus_call_method(m_client, service.c_str(), menu.c_str(), "com.canonical.dbusmenu",
                               "GetLayout", nullptr, &reply, "iias", 0, -1, 0) >= 0) {
            std::uint32_t revision = 0;
            // The revision comes first in the reply; reading it leaves the message at the
            // structure ReadLabels expects.
            sd_bus_message_read(reply, "u", &revision);
            ReadLabels(reply, labels);
        }
        sd_bus_message_unref(reply);
        return labels;
    }

    bool Noticed(const std::string& text) const {
        for (const std::string& notice : m_notices) {
            if (notice.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    // Declared first because the paths below are built from it. Being destroyed last, it also
    // outlives the bus and the processes that use the folder.
    test::TempDir m_dir;
    std::filesystem::path m_runtime = m_dir.Path() / "run";
    std::filesystem::path m_home = m_dir.Path() / "home";
    std::filesystem::path m_state = m_dir.Path() / "state";
    std::filesystem::path m_scenario = m_dir.Path() / "cut.scenario";
    // Declared before the processes, so it is destroyed after them.
    std::optional<test::PrivateBus> m_bus;
    sd_bus* m_client = nullptr;
    std::optional<test::ChildProcess> m_sway;
    std::optional<test::ChildProcess> m_waybar;
    std::optional<test::ChildProcess> m_monitor;
    std::vector<std::string> m_notices;
};

TEST_F(WaylandDesktop, TheTrayItemRegistersWithItsTooltipMenuAndNotices) {
    m_monitor.emplace(AsDesktopUser({KORVEL_MONITOR_BIN, "--simulate", "--scenario",
                                     m_scenario.string(), "--debug"}),
                      Env());
    ASSERT_TRUE(PumpUntil([this] { return !RegisteredItems().empty(); }, 20000))
        << m_monitor->Stdout() << m_monitor->Stderr();
    const std::string item = RegisteredItems().front();
    // The watcher lists an item as bus name and object path in one string:
    // ":1.7/StatusNotifierItem" splits into ":1.7" and "/StatusNotifierItem".
    const std::size_t slash = item.find('/');
    ASSERT_NE(slash, std::string::npos) << item;
    const std::string service = item.substr(0, slash);
    const std::string path = item.substr(slash);

    // The cut is announced through the desktop's notification server.
    EXPECT_TRUE(
        PumpUntil([this] { return Noticed("DC Input Off: the packs now carry the load"); }, 30000))
        << ::testing::PrintToString(m_notices) << m_monitor->Stderr();
    // While a notice shows the item asks for attention, the notice its tooltip; then it is
    // the tray's own again.
    EXPECT_EQ(StringProperty(service, path, "Status"), "NeedsAttention");
    EXPECT_TRUE(
        PumpUntil([&] { return StringProperty(service, path, "Status") == "Active"; }, 15000));
    // Read after the status is "Active" again, because until then the tooltip is the notice's.
    const auto [title, text] = ToolTip(service, path);
    EXPECT_EQ(title, "Korvel Smart Battery Monitor\nBattery is using\nCapacity > 90%") << text;
    char* menu = nullptr;
    sd_bus_message* reply = nullptr;
    ASSERT_GE(sd_bus_get_property(m_client, service.c_str(), path.c_str(), kItem, "Menu", nullptr,
                                  &reply, "o"),
              0);
    ASSERT_GE(sd_bus_message_read(reply, "o", &menu), 0);
    // The path points into the reply, so it is copied before the unref.
    const std::string menuPath = menu;
    sd_bus_message_unref(reply);
    // Compares the whole list, so a missing, additional or reordered label fails.
    EXPECT_EQ(MenuLabels(service, menuPath),
              (std::vector<std::string>{"System Log", "History", "Exit"}));

    // The desktop as it looks, for the README: KORVEL_WAYLAND_SHOT=docs/wayland.png.
    const auto shot = m_dir.Path() / "desktop.png";
    // grim runs as the desktop's user with the same environment, to reach sway's socket, and
    // writes into the folder handed to that user in SetUp.
    test::ChildProcess grim(AsDesktopUser({"/usr/bin/grim", shot.string()}), Env());
    EXPECT_EQ(grim.Wait(10000), 0) << grim.Stderr();
    EXPECT_GT(std::filesystem::file_size(shot), 5000u);
    if (const char* keep = std::getenv("KORVEL_WAYLAND_SHOT")) {
        // The test process makes this copy itself, so a relative destination is taken from the
        // test's working directory.
        std::filesystem::copy_file(shot, keep, std::filesystem::copy_options::overwrite_existing);
    }
}

}  // namespace
}  // namespace korvel
