// LogindPowerOff and SleepMonitor against a stand-in for logind on a private D-Bus bus:
// the real client code, over a real bus, with nothing that could power a machine off.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "bus/bus_connection.h"
#include "link/com_port.h"
#include "monitor/pellam_dlg.h"
#include "monitor/settings_keys.h"
#include "platform/logind.h"
#include "platform/logind_power_off.h"
#include "platform/port_map.h"
#include "platform/settings_store.h"
#include "platform/sleep_monitor.h"
#include "platform/system_clock.h"
#include "platform/unique_fd.h"
#include "platform/wall_warning.h"
#include "sim/builtin_simulator.h"
#include "tests/support/child_process.h"
#include "tests/support/controller_rig.h"
#include "tests/support/loop_thread.h"
#include "tests/support/temp_dir.h"

namespace korvel {
namespace {

using namespace std::chrono_literals;

// The manager object of logind as far as the monitor uses it.
class FakeLogind {
public:
    explicit FakeLogind(const std::string& address) {
        sd_bus* bus = nullptr;
        if (sd_bus_new(&bus) < 0) {
            return;
        }
        m_bus = bus;
        if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
            sd_bus_start(bus) < 0 ||
            sd_bus_add_object_vtable(bus, nullptr, logind::kPath, logind::kManager, kVtable, this) <
                0 ||
            sd_bus_request_name(bus, logind::kService, 0) < 0) {
            return;
        }
        m_ready = true;
        m_thread = std::thread([this] { Run(); });
    }

    ~FakeLogind() {
        m_stop.store(true);
        if (m_thread.joinable()) {
            m_thread.join();
        }
        if (m_bus != nullptr) {
            sd_bus_flush_close_unref(m_bus);
        }
    }

    bool Ready() const { return m_ready; }
    void EmitPrepareForSleep(bool start) { m_emit.store(start ? 1 : 0); }

    // Whether the inhibitor lock handed out last is still held by the client.
    bool InhibitorHeld() {
        std::lock_guard lock(m_mutex);
        if (!m_inhibitorWriteEnd) {
            return false;
        }
        pollfd fd{.fd = m_inhibitorWriteEnd.Get(), .events = POLLOUT, .revents = 0};
        ::poll(&fd, 1, 0);
        return (fd.revents & POLLERR) == 0;
    }

    void SetCanPowerOff(const std::string& answer) {
        std::lock_guard lock(m_mutex);
        m_canPowerOff = answer;
    }
    void SetRefusePowerOff(bool refuse) {
        std::lock_guard lock(m_mutex);
        m_refusePowerOff = refuse;
    }
    // The wall message set last, and the scheduled shutdown's type and time (µs, realtime).
    std::string WallMessage() {
        std::lock_guard lock(m_mutex);
        return m_wallMessage;
    }
    std::pair<std::string, std::uint64_t> Scheduled() {
        std::lock_guard lock(m_mutex);
        return {m_scheduledType, m_scheduledAt};
    }
    // What and how the last inhibitor lock was taken for, as "what/mode".
    std::string LastInhibit() {
        std::lock_guard lock(m_mutex);
        return m_inhibitWhat + "/" + m_inhibitMode;
    }

    std::atomic<int> inhibits{0};
    std::atomic<int> powerOffs{0};
    std::atomic<int> interactive{-1};
    std::atomic<int> cancels{0};

private:
    static int CanPowerOff(sd_bus_message* m, void* data, sd_bus_error*) {
        auto* self = static_cast<FakeLogind*>(data);
        std::lock_guard lock(self->m_mutex);
        return sd_bus_reply_method_return(m, "s", self->m_canPowerOff.c_str());
    }
    static int PowerOff(sd_bus_message* m, void* data, sd_bus_error* error) {
        auto* self = static_cast<FakeLogind*>(data);
        int flag = 0;
        sd_bus_message_read(m, "b", &flag);
        bool refuse = false;
        {
            std::lock_guard lock(self->m_mutex);
            refuse = self->m_refusePowerOff;
        }
        if (refuse) {
            return sd_bus_error_set(error, "org.freedesktop.login1.OperationInProgress", "refused");
        }
        self->interactive.store(flag);
        ++self->powerOffs;
        return sd_bus_reply_method_return(m, "");
    }
    static int SetWallMessage(sd_bus_message* m, void* data, sd_bus_error*) {
        auto* self = static_cast<FakeLogind*>(data);
        const char* text = nullptr;
        int enable = 0;
        sd_bus_message_read(m, "sb", &text, &enable);
        std::lock_guard lock(self->m_mutex);
        self->m_wallMessage = enable ? text : "";
        return sd_bus_reply_method_return(m, "");
    }
    static int ScheduleShutdown(sd_bus_message* m, void* data, sd_bus_error*) {
        auto* self = static_cast<FakeLogind*>(data);
        const char* type = nullptr;
        std::uint64_t at = 0;
        sd_bus_message_read(m, "st", &type, &at);
        std::lock_guard lock(self->m_mutex);
        self->m_scheduledType = type;
        self->m_scheduledAt = at;
        return sd_bus_reply_method_return(m, "");
    }
    static int CancelScheduledShutdown(sd_bus_message* m, void* data, sd_bus_error*) {
        auto* self = static_cast<FakeLogind*>(data);
        ++self->cancels;
        return sd_bus_reply_method_return(m, "b", 1);
    }
    static int Inhibit(sd_bus_message* m, void* data, sd_bus_error*) {
        auto* self = static_cast<FakeLogind*>(data);
        const char *what, *who, *why, *mode;
        sd_bus_message_read(m, "ssss", &what, &who, &why, &mode);
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            return -errno;
        }
        {
            std::lock_guard lock(self->m_mutex);
            self->m_inhibitWhat = what;
            self->m_inhibitMode = mode;
            self->m_inhibitorWriteEnd = UniqueFd(ends[1]);
        }
        ++self->inhibits;
        const int result = sd_bus_reply_method_return(m, "h", ends[0]);
        ::close(ends[0]);
        return result;
    }

    void Run() {
        while (!m_stop.load()) {
            const int emit = m_emit.exchange(-1);
            if (emit >= 0) {
                sd_bus_emit_signal(m_bus, logind::kPath, logind::kManager, "PrepareForSleep", "b",
                                   emit);
            }
            while (sd_bus_process(m_bus, nullptr) > 0) {
            }
            sd_bus_wait(m_bus, 10000);
        }
    }

    static constexpr sd_bus_vtable kVtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("CanPowerOff", "", "s", &FakeLogind::CanPowerOff, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("PowerOff", "b", "", &FakeLogind::PowerOff, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("Inhibit", "ssss", "h", &FakeLogind::Inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("SetWallMessage", "sb", "", &FakeLogind::SetWallMessage,
                      SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("ScheduleShutdown", "st", "", &FakeLogind::ScheduleShutdown,
                      SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("CancelScheduledShutdown", "", "b", &FakeLogind::CancelScheduledShutdown,
                      SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_SIGNAL("PrepareForSleep", "b", 0),
        SD_BUS_VTABLE_END};

    sd_bus* m_bus = nullptr;
    bool m_ready = false;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_emit{-1};
    std::mutex m_mutex;
    std::string m_canPowerOff = "yes";
    bool m_refusePowerOff = false;
    std::string m_wallMessage;
    std::string m_scheduledType;
    std::uint64_t m_scheduledAt = 0;
    std::string m_inhibitWhat;
    std::string m_inhibitMode;
    UniqueFd m_inhibitorWriteEnd;
    std::thread m_thread;
};

template <typename Predicate>
bool Eventually(Predicate done) {
    for (int i = 0; i < 500 && !done(); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    return done();
}

class Logind : public testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists("/usr/bin/dbus-daemon")) {
            GTEST_SKIP() << "no dbus-daemon to run a private bus";
        }
        m_daemon.emplace(std::vector<std::string>{"/usr/bin/dbus-daemon", "--session", "--nofork",
                                                  "--print-address=1"});
        const std::string address = m_daemon->ReadLine(10000);
        ASSERT_FALSE(address.empty()) << m_daemon->Stderr();
        // The code under test opens "the system bus": here, the private one.
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
        m_logind.emplace(address);
        ASSERT_TRUE(m_logind->Ready());
    }

    std::optional<test::ChildProcess> m_daemon;
    std::optional<FakeLogind> m_logind;
};

TEST_F(Logind, PowerOffIsAPlannedNonInteractiveRequest) {
    const PowerOffAnswer answer = LogindPowerOff().Request();
    EXPECT_TRUE(answer.accepted) << answer.reason;
    EXPECT_EQ(answer.way, "logind");
    EXPECT_EQ(m_logind->powerOffs.load(), 1);
    EXPECT_EQ(m_logind->interactive.load(), 0);
}

// Anything but a plain "yes" is refused before PowerOff is called, and each refusal says
// what logind answered.
TEST_F(Logind, RefusalsNameLogindsAnswer) {
    struct Case {
        std::string canPowerOff;
        bool refusePowerOff;
        std::string reason;
    };
    for (const Case& c : {
             Case{"challenge", false, "CanPowerOff answers \"challenge\""},
             Case{"no", false, "CanPowerOff answers \"no\""},
             Case{"yes", true,
                  "PowerOff failed: org.freedesktop.login1.OperationInProgress: refused"},
         }) {
        SCOPED_TRACE(c.canPowerOff);
        m_logind->SetCanPowerOff(c.canPowerOff);
        m_logind->SetRefusePowerOff(c.refusePowerOff);
        const PowerOffAnswer answer = LogindPowerOff().Request();
        EXPECT_FALSE(answer.accepted);
        EXPECT_EQ(answer.reason, c.reason);
    }
    EXPECT_EQ(m_logind->powerOffs.load(), 0);
}

// The terminals hear of the power-off from logind, as of a scheduled shutdown that powers
// nothing off itself; calling it off cancels it.
TEST_F(Logind, WallMessageIsLogindsScheduledDryPowerOff) {
    WallWarning wall("/nonexistent/wall");
    const auto before = std::chrono::system_clock::now();
    EXPECT_FALSE(wall.Warn("Korvel monitor: on battery for 9 min", std::chrono::seconds(60)));
    EXPECT_EQ(m_logind->WallMessage(), "Korvel monitor: on battery for 9 min");
    const auto [type, at] = m_logind->Scheduled();
    EXPECT_EQ(type, "dry-poweroff");
    const auto due = std::chrono::duration_cast<std::chrono::microseconds>(
                         (before + std::chrono::seconds(60)).time_since_epoch())
                         .count();
    EXPECT_GE(static_cast<std::int64_t>(at), due);
    EXPECT_LT(static_cast<std::int64_t>(at), due + 5000000);
    wall.Cancel();
    wall.Cancel();
    EXPECT_EQ(m_logind->cancels.load(), 1) << "only what was scheduled is called off";
}

// The monitor's own bus connection, served by a loop of its own as the monitor's loop serves
// it.
std::unique_ptr<bus::BusConnection> SystemBus() {
    bus::BusConnection::Opened connection = bus::BusConnection::OpenSystem();
    EXPECT_TRUE(connection) << connection.Error().Describe();
    return connection ? std::move(*connection) : nullptr;
}

TEST_F(Logind, SleepWaitsForThePortToCloseAndResumeRearms) {
    std::atomic<int> sleeps{0};
    std::atomic<int> resumes{0};
    const auto connection = SystemBus();
    ASSERT_NE(connection, nullptr);
    SleepMonitor monitor(
        [&sleeps](const std::function<void()>& ready) {
            ++sleeps;
            ready();
        },
        [&resumes] { ++resumes; });
    const Failure failure = monitor.Start(connection->Get());
    ASSERT_FALSE(failure) << failure.Describe();
    const test::LoopThread loop{connection.get()};
    ASSERT_TRUE(Eventually([&] { return m_logind->inhibits.load() == 1; }));
    EXPECT_EQ(m_logind->LastInhibit(), "sleep/delay");
    EXPECT_TRUE(Eventually([&] { return m_logind->InhibitorHeld(); }));

    m_logind->EmitPrepareForSleep(true);
    ASSERT_TRUE(Eventually([&] { return sleeps.load() == 1; }));
    EXPECT_TRUE(Eventually([&] { return !m_logind->InhibitorHeld(); })) << "the suspend may go on";

    m_logind->EmitPrepareForSleep(false);
    ASSERT_TRUE(Eventually([&] { return resumes.load() == 1; }));
    EXPECT_TRUE(Eventually([&] { return m_logind->inhibits.load() == 2; }));
    EXPECT_TRUE(Eventually([&] { return m_logind->InhibitorHeld(); }));
}

// A front that says it is ready only after the machine has woken (its port took longer
// than logind's delay) lets go of nothing: the lock it holds is for the next sleep.
TEST_F(Logind, AReadinessThatComesAfterTheResumeKeepsTheLock) {
    const auto connection = SystemBus();
    ASSERT_NE(connection, nullptr);
    std::mutex mutex;
    std::function<void()> late;
    std::atomic<int> resumes{0};
    SleepMonitor monitor(
        [&](std::function<void()> ready) {
            std::lock_guard lock(mutex);
            late = std::move(ready);
        },
        [&resumes] { ++resumes; });
    const Failure failure = monitor.Start(connection->Get());
    ASSERT_FALSE(failure) << failure.Describe();
    test::LoopThread loop{connection.get()};
    ASSERT_TRUE(Eventually([&] { return m_logind->InhibitorHeld(); }));
    m_logind->EmitPrepareForSleep(true);
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard lock(mutex);
        return bool(late);
    }));
    m_logind->EmitPrepareForSleep(false);
    ASSERT_TRUE(Eventually([&] { return resumes.load() == 1; }));
    std::promise<void> done;
    loop.Loop().Post([&] {
        std::lock_guard lock(mutex);
        late();
        done.set_value();
    });
    done.get_future().wait();
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(m_logind->InhibitorHeld());
    EXPECT_EQ(m_logind->inhibits.load(), 1) << "held all along: nothing to ask again";
}

std::size_t EntriesIn(const char* folder) {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder),
                                                  std::filesystem::directory_iterator()));
}

// An inhibitor lock on its way holds a descriptor more for a moment: in the stand-in until
// its reply is sent, in the monitor's bus message until the monitor has its own copy. The
// count that holds over 50 ms is the one the process keeps (a count that never settles is
// returned as last read, after 5 s).
std::size_t SettledEntriesIn(const char* folder) {
    std::size_t count = EntriesIn(folder);
    for (int i = 0; i < 100; ++i) {
        std::this_thread::sleep_for(50ms);
        const std::size_t again = EntriesIn(folder);
        if (again == count) {
            break;
        }
        count = again;
    }
    return count;
}

// The monitor's port across fifty suspends and resumes: closed before each sleep, open
// again after each resume, and the process holds no more descriptors or threads at the
// end than after the first round.
TEST_F(Logind, FiftySuspendsCloseAndReopenThePortAndLeakNothing) {
    auto started = sim::BuiltinSimulator::Start("default");
    ASSERT_TRUE(started) << started.Error().Describe();
    const auto simulator = std::move(*started);
    const PortMap portMap(simulator->PortDirectory());
    CComPort port(portMap);
    test::ControllerRig rig(port);
    CPellamDlg dlg(rig.Parts(port, SystemClock::Instance()));
    ASSERT_TRUE(rig.settings.Write(settings_key::kStoredPort, sim::BuiltinSimulator::kPort));
    dlg.ThreadStart();
    // A loaded machine may miss a probe's reply; the stored port is tried three times.
    for (int cycle = 0; cycle < 3 && !dlg.Identified(); ++cycle) {
        dlg.RunCycle();
    }
    ASSERT_TRUE(dlg.Identified()) << "the simulated module answers on port 1";

    std::atomic<int> sleeps{0};
    std::atomic<int> resumes{0};
    std::atomic<int> openAtSleep{0};
    // The test thread plays the monitor thread: it takes the controller's notices while it
    // waits, as each cycle does at its start. The loop hears of the closed port as the
    // monitor's loop does, by a task posted to it.
    const auto connection = SystemBus();
    ASSERT_NE(connection, nullptr);
    EventLoop* loop = nullptr;
    SleepMonitor monitor(
        [&](std::function<void()> ready) {
            dlg.OnSuspendQuery([&, ready] {
                openAtSleep += port.IsOpen() ? 1 : 0;
                ++sleeps;
                loop->Post(ready);
            });
        },
        [&] {
            dlg.OnResume();
            ++resumes;
        });
    const Failure failure = monitor.Start(connection->Get());
    ASSERT_FALSE(failure) << failure.Describe();
    test::LoopThread loopThread{connection.get()};
    loop = &loopThread.Loop();

    std::size_t descriptors = 0;
    std::size_t threads = 0;
    constexpr int kRounds = 50;
    for (int round = 1; round <= kRounds; ++round) {
        m_logind->EmitPrepareForSleep(true);
        ASSERT_TRUE(Eventually([&] {
            dlg.RunNotices();
            return sleeps.load() == round;
        })) << "round "
            << round;
        EXPECT_FALSE(port.IsOpen());
        // As logind does, the machine sleeps (and wakes) once the lock is let go.
        ASSERT_TRUE(Eventually([&] { return !m_logind->InhibitorHeld(); })) << "round " << round;
        m_logind->EmitPrepareForSleep(false);
        ASSERT_TRUE(Eventually([&] {
            dlg.RunNotices();
            return resumes.load() == round && port.IsOpen() == 1;
        })) << "round "
            << round;
        ASSERT_TRUE(Eventually([&] { return m_logind->inhibits.load() == round + 1; }));
        if (round == 1) {
            descriptors = SettledEntriesIn("/proc/self/fd");
            threads = SettledEntriesIn("/proc/self/task");
        }
    }
    EXPECT_EQ(openAtSleep.load(), 0) << "the port was closed before every sleep";
    EXPECT_EQ(SettledEntriesIn("/proc/self/fd"), descriptors);
    EXPECT_EQ(SettledEntriesIn("/proc/self/task"), threads);
    dlg.RunCycle();
    EXPECT_TRUE(dlg.Snapshot().present[0]) << "polling goes on after the last resume";
    std::printf(
        "%d suspends and resumes: port closed and reopened each time; %zu descriptors "
        "and %zu threads after the first and the last\n",
        kRounds, descriptors, threads);
}

TEST(LogindWithoutBus, FailsSoft) {
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    const PowerOffAnswer answer = LogindPowerOff().Request();
    EXPECT_FALSE(answer.accepted);
    EXPECT_EQ(answer.reason.rfind("no system bus: ", 0), 0u) << answer.reason;
    const bus::BusConnection::Opened connection = bus::BusConnection::OpenSystem();
    ASSERT_FALSE(connection) << "no sleep notices";
    EXPECT_EQ(connection.Error().reason, "no system bus");
    EXPECT_NE(connection.Error().systemError, 0);
}

}  // namespace
}  // namespace korvel
