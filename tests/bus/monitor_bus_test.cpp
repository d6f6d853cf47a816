// korvel-monitord on a private system bus, against korvel-sim on a pseudo-terminal, with a
// stand-in for polkit that allows or refuses as each test says: the properties against
// the NUT server's view of the same state, the signals a DC cut sends, and the methods
// that change the module, allowed, refused and misused. Real time: a cycle is about 5 s.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <thread>

#include "bus/bus_names.h"
#include "bus/polkit_authority.h"
#include "history/history_store.h"
#include "tests/support/child_process.h"
#include "tests/support/control_client.h"
#include "tests/support/fake_polkit.h"
#include "tests/support/free_port.h"
#include "tests/support/line_client.h"
#include "tests/support/private_bus.h"
#include "tests/support/sim_on_port_one.h"
#include "tests/support/temp_dir.h"

namespace korvel {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// A little longer than one poll cycle of about 5 s, so that a wait of one kCycle spans a whole
// poll wherever in the cycle it begins. Waits for an effect use two or three of them as a limit;
// waits for the absence of an effect sleep them out in full.
constexpr auto kCycle = 6s;

// Runs the real korvel-monitord between two ends the tests control: the simulator, whose control
// line changes the module's state and counts the requests it got, and a private bus on which the
// test is one client and its own polkit another. A test typically acts through Call or the control
// line, then compares what the bus says with what the simulator counted. Each test gets a fresh
// set of processes and a fresh folder, so request counts and settings do not carry over from one
// test to the next.
class MonitorOnTheBus : public testing::Test {
protected:
    // The order follows who needs whom: the bus gives the address that polkit, the monitor and the
    // client connect to, and the simulator gives the port folder the monitor is started with.
    // After a skip or a failed assertion here GoogleTest leaves out the test body but still runs
    // TearDown, which therefore has to cope with members that were not set.
    void SetUp() override {
        if (!test::PrivateBus::Available()) {
            GTEST_SKIP() << "no dbus-daemon to run a private bus";
        }
        StartBus();
        // Ready before the monitor is started, so that the first permission check finds a polkit
        // on the bus. An action that no test has allowed is refused.
        m_polkit.emplace(m_address);
        ASSERT_TRUE(m_polkit->Ready());
        m_sim.emplace(KORVEL_SIM_BIN, m_dir.Path());
        ASSERT_TRUE(m_sim->Started()) << m_sim->Process().Stderr();
        m_ports = m_sim->Ports();
        m_control = m_sim->Control();
        m_nutPort = test::FreePort();
        // The stream is a temporary: it is closed, and its text written out, at the end of this
        // statement, before the monitor starts and reads the file. With an empty m_configText the
        // file exists but sets nothing.
        std::ofstream(m_config) << m_configText;
        // State, runtime folder and configuration all lie in the test's own folder and the system
        // bus address is the private one, so an installed monitor's files and the machine's real
        // bus stay out of it. With --dry-run-poweroff a policy that fires does not switch off the
        // machine the tests run on.
        m_monitor.emplace(
            std::vector<std::string>{KORVEL_MONITORD_BIN, "--dry-run-poweroff", "--port-dir",
                                     m_ports.string(), "--nut-listen",
                                     "127.0.0.1:" + std::to_string(m_nutPort)},
            std::vector<std::string>{"KORVEL_STATE_DIR=" + (m_dir.Path() / "state").string(),
                                     "XDG_RUNTIME_DIR=" + m_dir.Path().string(),
                                     "KORVEL_CONFIG=" + m_config.string(),
                                     "DBUS_SYSTEM_BUS_ADDRESS=" + m_address});
        ASSERT_TRUE(m_monitor->Started());
        m_client = test::ConnectTo(m_address);
        ASSERT_NE(m_client, nullptr);
        // Answering, with both packs read.
        ASSERT_TRUE(Eventually(3 * kCycle, [&] {
            return VariablesText().find("battery.pack.b.charge") != std::string::npos;
        })) << m_monitor->Stderr();
    }

    // The client leaves first, then the monitor is told to end and given 10 s for it. Both happen
    // here and not in the destructors, so the monitor ends while its bus, polkit and simulator are
    // still there.
    void TearDown() override {
        if (m_client != nullptr) {
            sd_bus_flush_close_unref(m_client);
        }
        if (m_monitor) {
            m_monitor->Terminate();
            m_monitor->Wait(10000);
        }
    }

    void StartBus() {
        m_daemon.emplace(m_dir.Path());
        m_address = m_daemon->Address();
        ASSERT_FALSE(m_address.empty()) << m_daemon->Stderr();
    }

    // Tries the condition before the first pause and about every 100 ms after that, so it is tried
    // at least once even with a limit of zero. The limit is looked at between tries: a condition
    // that itself blocks, such as a bus call, can run past it.
    template <typename Predicate>
    static bool Eventually(std::chrono::milliseconds limit, Predicate done) {
        const auto deadline = Steady::now() + limit;
        while (!done()) {
            if (Steady::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(100ms);
        }
        return true;
    }

    // The variable table as "name=value" lines (numbers as the double they came as).
    std::string VariablesText() {
        sd_bus_message* reply = nullptr;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        std::string text;
        // A failed read is not an error here: the text stays empty, and a caller that polls with
        // Eventually takes it as not there yet. That is what lets SetUp use it while the monitor
        // is still claiming its name on the bus.
        if (sd_bus_get_property(m_client, bus::kService, bus::kPath, bus::kInterface, "Variables",
                                &error, &reply, "a{sv}") >= 0) {
            sd_bus_message_enter_container(reply, 'a', "{sv}");
            // The reply is an array of dictionary entries, each a name and a variant. Entering an
            // entry returns 0 at the end of the array, which ends the loop.
            while (sd_bus_message_enter_container(reply, 'e', "sv") > 0) {
                const char* name = nullptr;
                sd_bus_message_read(reply, "s", &name);
                text += std::string(name) + "=";
                char type = 0;
                const char* contents = nullptr;
                // A variant can only be entered with the type it holds, so that is asked for
                // first; contents is then "d" for a number and is read as a text otherwise.
                sd_bus_message_peek_type(reply, &type, &contents);
                sd_bus_message_enter_container(reply, 'v', contents);
                if (contents[0] == 'd') {
                    double value = 0;
                    sd_bus_message_read(reply, "d", &value);
                    // std::to_string writes six decimals, so a charge of 87 becomes "87.000000".
                    // Tests that look for a number compare it as a number or search for its name
                    // only.
                    text += std::to_string(value);
                } else {
                    const char* value = nullptr;
                    sd_bus_message_read(reply, "s", &value);
                    text += value;
                }
                // Closes the variant, then the entry around it. Without both, the next round would
                // try to enter an entry from inside this one.
                sd_bus_message_exit_container(reply);
                sd_bus_message_exit_container(reply);
                text += "\n";
            }
        }
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
        return text;
    }

    // The typed table: doubles for numbers, texts else.
    std::map<std::string, std::string> Variables() {
        std::map<std::string, std::string> values;
        std::istringstream lines(VariablesText());
        for (std::string line; std::getline(lines, line);) {
            const auto eq = line.find('=');
            // Cuts at the first equals sign, so a value that has one itself is kept whole.
            values[line.substr(0, eq)] = line.substr(eq + 1);
        }
        return values;
    }

    // Stays at -1 when the property cannot be read, a value none of the tests expects, so a failed
    // read shows up as a failed comparison.
    std::int32_t Int(const char* property) {
        std::int32_t value = -1;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_get_property_trivial(m_client, bus::kService, bus::kPath, bus::kInterface, property,
                                    &error, 'i', &value);
        sd_bus_error_free(&error);
        return value;
    }

    // Calls a method; the error's name, or "" for success.
    std::string Call(const char* method, const char* types, auto... args) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        // The arguments go on as C variadic arguments, and nothing converts them to what the type
        // string says. An "i" or "b" takes a plain int, but an "x" is read as 64 bits, so callers
        // must spell it std::int64_t{0}; a bare 0 there would be read wrongly.
        const int r = sd_bus_call_method(m_client, bus::kService, bus::kPath, bus::kInterface,
                                         method, &error, &reply, types, args...);
        // An error without a name becomes "failed", so that a failure cannot pass for the empty
        // text that means success. Name and message are copied before the error that owns them is
        // freed.
        std::string name = r < 0 ? (error.name != nullptr ? error.name : "failed") : "";
        m_lastError = error.message != nullptr ? error.message : "";
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
        return name;
    }

    // Counts what arrived at the simulated module, not what the monitor says it sent. The code is
    // given as text, as in "0x44"; a reply that does not begin with a number makes std::stol
    // throw, which fails the test.
    long Requests(const char* code) {
        return std::stol(test::SendControlLine(m_control, std::string("requests ") + code));
    }

    // Declared first because m_config below, and the hook paths of the derived fixtures, are built
    // from its path. It is also destroyed last, after the members for the processes that keep
    // files in it.
    test::TempDir m_dir;
    // The administrator's configuration file, as the fixture's monitor starts with it.
    std::filesystem::path m_config = m_dir.Path() / "korvel-monitord.conf";
    // Written to the file by SetUp. A derived fixture sets it in its constructor, which runs
    // before SetUp; a change made in a test body would come too late for the monitor.
    std::string m_configText;
    std::filesystem::path m_ports;
    std::filesystem::path m_control;
    std::optional<test::PrivateBus> m_daemon;
    std::string m_address;
    std::optional<test::FakePolkit> m_polkit;
    std::optional<test::SimOnPortOne> m_sim;
    std::optional<test::ChildProcess> m_monitor;
    int m_nutPort = 0;
    sd_bus* m_client = nullptr;
    std::string m_lastError;
};

// The interface as served, without the comments, white space and empty elements that
// only the checked-in description has or that sd-bus writes its own way.
std::string Normalized(std::string xml) {
    // Comments go first, so that markup quoted in one is not rewritten and the white space on both
    // sides of it becomes a single run. The white space between tags goes next, because only then
    // does an element holding just a line break look empty: <method name="X"></method> turns into
    // <method name="X"/>. The [^/] in the last pattern leaves tags that are already closed as they
    // are.
    xml = std::regex_replace(xml, std::regex("<!--[\\s\\S]*?-->"), "");
    xml = std::regex_replace(xml, std::regex(">\\s+<"), "><");
    xml = std::regex_replace(xml, std::regex("<(\\w+)([^<>]*[^/])></\\1>"), "<$1$2/>");
    // Only the part from this interface's opening tag to its end is kept, since the served text
    // also describes the standard interfaces sd-bus adds. If either end is missing the result is
    // empty, which is why the caller asserts that its expected text is not: two empty texts would
    // compare equal.
    const auto begin = xml.find("<interface name=\"org.korvel_monitor.Monitor1\">");
    const auto end = xml.find("</interface>", begin);
    return begin == std::string::npos || end == std::string::npos ? std::string()
                                                                  : xml.substr(begin, end - begin);
}

TEST_F(MonitorOnTheBus, ServesTheInterfaceItsCheckedInDescriptionDescribes) {
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    ASSERT_GE(
        sd_bus_call_method(m_client, bus::kService, bus::kPath,
                           "org.freedesktop.DBus.Introspectable", "Introspect", &error, &reply, ""),
        0)
        << error.message;
    // Points into the reply, so the reply is released only after the comparison.
    const char* served = nullptr;
    ASSERT_GE(sd_bus_message_read(reply, "s", &served), 0);
    std::ifstream file(KORVEL_SOURCE_DIR "/bus/org.korvel_monitor.Monitor1.xml");
    const std::string described((std::istreambuf_iterator<char>(file)),
                                std::istreambuf_iterator<char>());
    // The whole text is compared, order included: a method, property, signal or argument that is
    // added, renamed or moved in the monitor has to be changed in the checked-in description as
    // well.
    const std::string expected = Normalized(described);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(Normalized(served), expected);
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
}

TEST_F(MonitorOnTheBus, PropertiesSayWhatTheNutServerSays) {
    // upsc is an independent reader of the NUT side. Where it cannot be started or does not
    // succeed there is nothing to compare with, and the test is skipped, not failed.
    test::ChildProcess upsc({"/usr/bin/upsc", "korvel@127.0.0.1:" + std::to_string(m_nutPort)});
    if (!upsc.Started() || upsc.Wait(10000) != 0) {
        GTEST_SKIP() << "no upsc (nut-client) to compare with: " << upsc.Stderr();
    }
    std::map<std::string, std::string> nut;
    std::istringstream lines(upsc.Stdout());
    for (std::string line; std::getline(lines, line);) {
        const auto colon = line.find(": ");
        nut[line.substr(0, colon)] = line.substr(colon + 2);
    }
    const auto bus = Variables();
    ASSERT_FALSE(bus.empty());
    for (const auto& [name, value] : bus) {
        // This loop goes one way: each variable on the bus must exist at the NUT server. The other
        // way is covered further down, where korvel-status must print exactly upsc's set.
        ASSERT_TRUE(nut.contains(name)) << name;
        // Numbers come as doubles; their text is the NUT server's with any decimals.
        if (value.find_first_not_of("0123456789.-") == std::string::npos &&
            nut[name].find_first_not_of("0123456789.-") == std::string::npos) {
            // "87.000000" from the bus and "87" from upsc are both 87 here. If only one of the two
            // looks like a number, the texts are compared instead and differ.
            EXPECT_DOUBLE_EQ(std::stod(value), std::stod(nut[name])) << name;
        } else {
            EXPECT_EQ(value, nut[name]) << name;
        }
    }
    EXPECT_EQ(Int("LowCapacityThreshold"), std::stoi(nut["battery.charge.low"]));

    // korvel-status reads the running monitor, never its port, and prints upsc's values.
    test::ChildProcess status({KORVEL_STATUS_BIN}, {"DBUS_SYSTEM_BUS_ADDRESS=" + m_address});
    ASSERT_EQ(status.Wait(10000), 0) << status.Stderr();
    std::map<std::string, std::string> printed;
    std::istringstream statusLines(status.Stdout());
    for (std::string line; std::getline(statusLines, line);) {
        const auto colon = line.find(": ");
        printed[line.substr(0, colon)] = line.substr(colon + 2);
    }
    // Comparing the maps checks names and values in both directions, and the values as text, so
    // the number of decimals must agree too. The order in which the lines were printed does not
    // count.
    EXPECT_EQ(printed, nut);
    EXPECT_EQ(status.Stderr(), "");
}

TEST_F(MonitorOnTheBus, KorvelStatusReadsTheHistoryFromTheMonitor) {
    // Any user: the state folder is the service's, which korvel-status need not read. The
    // history's writer keeps its own pace: on a loaded machine the first lines may not be
    // in the database yet.
    std::string printed;
    std::string said;
    // At most 40 runs with 250 ms between them, about 10 s of waiting besides the time the runs
    // take. The loop waits for the event that the assertion below needs.
    for (int attempt = 0; attempt < 40 && printed.find("Battery B On") == std::string::npos;
         ++attempt) {
        if (attempt > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        // The state folder named here is one the test does not create, so the events can only have
        // come over the bus and not from a database the program opened itself.
        test::ChildProcess events({KORVEL_STATUS_BIN, "--events", "--csv"},
                                  {"DBUS_SYSTEM_BUS_ADDRESS=" + m_address,
                                   "XDG_STATE_HOME=" + (m_dir.Path() / "nobody").string()});
        printed = events.Wait(10000) == 0 ? events.Stdout() : std::string();
        said = events.Stderr();
    }
    EXPECT_EQ(printed.rfind("time,", 0), 0U) << printed << said;
    EXPECT_NE(printed.find(",dc-on,"), std::string::npos) << printed;
    EXPECT_NE(printed.find("Battery B On"), std::string::npos) << printed << said;

    // A format the monitor does not know is an argument error, reported by name like any other and
    // not answered with an empty export.
    EXPECT_EQ(Call("History", "bxxs", 0, std::int64_t{0}, std::int64_t{1}, "yaml"),
              SD_BUS_ERROR_INVALID_ARGS);
}

// Each export is written as its caller reads it, a few at once: callers that hold their
// answer unread keep the memory at a pipe's each, and the next is told to come back.
TEST_F(MonitorOnTheBus, HistoryExportsAreWrittenAsTheyAreReadAFewAtOnce) {
    {
        // More than a pipe holds, written beside the monitor's own writer.
        // The monitor's writer may be making the file's tables at this moment: asked again.
        history::StoreError error;
        auto store = history::HistoryStore::Open(m_dir.Path() / "state" / "history.db",
                                                 history::HistoryStore::Mode::kWrite, &error);
        for (int attempt = 0; !store && attempt < 10; ++attempt) {
            std::this_thread::sleep_for(200ms);
            store = history::HistoryStore::Open(m_dir.Path() / "state" / "history.db",
                                                history::HistoryStore::Mode::kWrite, &error);
        }
        ASSERT_TRUE(store) << error.text;
        // 5000 texts of 100 characters are at least 500000 bytes, well over the 65536 a Linux pipe
        // holds by default. An export that nobody reads therefore stays blocked in its write and
        // goes on occupying its place, which is what the test needs to reach the limit.
        std::vector<history::StoredEvent> events(
            5000,
            {.time = std::time(nullptr) - 3600, .kind = "dc-off", .text = std::string(100, 'x')});
        ASSERT_TRUE(store->Append({}, events, {}, &error)) << error.text;
    }
    // Gives back the error's name, empty for success, and leaves the reply with the caller,
    // because the reply owns the pipe's reading end: as long as it is held, the export is.
    const auto ask = [&](sd_bus_message** reply) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        const int r = sd_bus_call_method(m_client, bus::kService, bus::kPath, bus::kInterface,
                                         "History", &error, reply, "bxxs", 1, std::int64_t{0},
                                         std::numeric_limits<std::int64_t>::max(), "json");
        const std::string name = r < 0 && error.name != nullptr ? error.name : "";
        sd_bus_error_free(&error);
        return name;
    };
    // Takes up each place there is, without reading any of the answers, so the next request is the
    // first one over the limit.
    std::vector<sd_bus_message*> held(bus::kMaxHistoryExports, nullptr);
    for (sd_bus_message*& reply : held) {
        ASSERT_EQ(ask(&reply), "");
    }
    sd_bus_message* refused = nullptr;
    EXPECT_EQ(ask(&refused), bus::kErrorBusy);
    sd_bus_message_unref(refused);

    // The descriptor still belongs to the message it was read from. It is not closed here;
    // releasing the message does that.
    int fd = -1;
    ASSERT_GE(sd_bus_message_read(held[0], "h", &fd), 0);
    std::string text;
    char buffer[65536];
    // read returns 0 once the writer has closed its end, so the loop ends with the complete
    // export, however many pieces it came in.
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    // The closing bracket shows that the export was written to its end and not cut off when the
    // pipe filled up; the count of line breaks shows that the 5000 events are in it.
    EXPECT_EQ(text.substr(text.size() - 3), "\n]\n");
    EXPECT_GE(std::count(text.begin(), text.end(), '\n'), 5000);
    for (sd_bus_message* reply : held) {
        sd_bus_message_unref(reply);  // the unread one's thread sees its reader gone
    }
    sd_bus_message* again = nullptr;
    // The places become free only when the writing threads notice that their readers are gone, a
    // moment after the messages are released, so a busy answer is acceptable for a while. Each try
    // releases the reply of the one before; releasing a null message does nothing.
    EXPECT_TRUE(Eventually(10s, [&] {
        sd_bus_message_unref(again);
        again = nullptr;
        return ask(&again).empty();
    }));
    sd_bus_message_unref(again);
}

TEST_F(MonitorOnTheBus, ADcCutArrivesAsAChangedPropertyAndALogLineWithinACycle) {
    std::atomic<bool> changed{false};
    std::atomic<bool> logged{false};
    sd_bus_slot* properties = nullptr;
    sd_bus_slot* lines = nullptr;
    // Both matches are in place before the cut is made, so neither signal can arrive unheard. The
    // callbacks capture nothing, as a C function pointer requires, and get their flag through the
    // data pointer.
    sd_bus_match_signal(
        m_client, &properties, bus::kService, bus::kPath, "org.freedesktop.DBus.Properties",
        "PropertiesChanged",
        [](sd_bus_message* m, void* data, sd_bus_error*) {
            // Each changed property comes with its value.
            const auto names = test::ChangedProperties(m);
            if (std::find(names.begin(), names.end(), "Variables") != names.end()) {
                static_cast<std::atomic<bool>*>(data)->store(true);
            }
            return 0;
        },
        &changed);
    sd_bus_match_signal(
        m_client, &lines, bus::kService, bus::kPath, bus::kInterface, "LogLine",
        [](sd_bus_message* m, void* data, sd_bus_error*) {
            std::int64_t time = 0;
            const char *text, *level, *event, *pack;
            sd_bus_message_read(m, "xssss", &time, &text, &level, &event, &pack);
            // Start-up lines and other events may arrive on the same signal, so the flag is set
            // only by a line whose event, level and text all fit and which carries a time.
            if (std::string(event) == "dc-off" && std::string(level) == "warning" &&
                std::string(text) == "DC Input Off" && time > 0) {
                static_cast<std::atomic<bool>*>(data)->store(true);
            }
            return 0;
        },
        &logged);
    ASSERT_EQ(test::SendControlLine(m_control, "dc off"), "ok");
    // A cut that lands just after a poll read the DC input is read a cycle later, and the
    // line is written once both packs are polled: 4.7 s and about 1.7 s at most.
    const auto deadline = Steady::now() + kCycle + 3s;
    // The callbacks run inside sd_bus_process, on this thread. It is called until nothing is left
    // to handle, then sd_bus_wait sleeps until there is traffic, for 100000 microseconds at most,
    // so that the deadline is looked at ten times a second even on a silent bus.
    while (!(changed && logged) && Steady::now() < deadline) {
        while (sd_bus_process(m_client, nullptr) > 0) {
        }
        sd_bus_wait(m_client, 100000);
    }
    EXPECT_TRUE(logged) << "no LogLine for the cut";
    EXPECT_TRUE(changed) << "no PropertiesChanged naming Variables";
    EXPECT_NE(VariablesText().find("input.dc=off"), std::string::npos);
    // The slots hold pointers to the two local flags, so they are dropped before the flags go out
    // of scope.
    sd_bus_slot_unref(properties);
    sd_bus_slot_unref(lines);
}

TEST_F(MonitorOnTheBus, AnAllowedBuzzerSwitchReachesTheModuleOnce) {
    m_polkit->Allow(bus::kActionBuzzer);
    EXPECT_EQ(Call("SetOption", "sb", "buzzer", 0), "") << m_lastError;
    EXPECT_TRUE(Eventually(2 * kCycle, [&] { return Requests("0x44") == 1; }));
    // The count reached 1 above; another full cycle gives a repeated request the time to show up,
    // so the second check means once and not merely at least once.
    std::this_thread::sleep_for(kCycle);
    EXPECT_EQ(Requests("0x44"), 1) << "sent once";
    EXPECT_EQ(m_polkit->Asked(), std::vector<std::string>{bus::kActionBuzzer});
    std::vector<std::string> seen;
    ASSERT_TRUE(m_monitor->WaitForLine("Buzzer switched off by", 5000, &seen));
    // The client runs as the test's own user, so the uid the monitor found out for its caller must
    // be this process's.
    EXPECT_NE(seen.back().find("(uid " + std::to_string(::geteuid()) + ") on the system bus"),
              std::string::npos)
        << seen.back();
}

// Every change made over the bus is logged with its caller, closing the port (which leaves
// the machine unwatched) first of all.
TEST_F(MonitorOnTheBus, EveryChangeIsLoggedWithItsCaller) {
    m_polkit->Allow(bus::kActionPort);
    m_polkit->Allow(bus::kActionThreshold);
    const std::string caller = "(uid " + std::to_string(::geteuid()) + ") on the system bus";
    // The order matters: the port is closed and then opened again, and the policy is set before it
    // is switched off. The last pair shows that 0 minutes is logged as "off" and not as a number.
    const std::vector<std::pair<std::function<std::string()>, std::string>> changes{
        {[&] { return Call("ClosePort", ""); },
         "Port closed (the module is not watched until a port is opened) by"},
        {[&] { return Call("OpenPort", "i", 1); }, "Port COM1 opened by"},
        {[&] { return Call("SetPowerOffPolicy", "si", "on-battery", 10); },
         "Power-off policy on-battery set to 10 min by"},
        {[&] { return Call("SetPowerOffPolicy", "si", "on-battery", 0); },
         "Power-off policy on-battery set to off by"},
    };
    for (const auto& [change, line] : changes) {
        ASSERT_EQ(change(), "") << m_lastError;
        std::vector<std::string> seen;
        ASSERT_TRUE(m_monitor->WaitForLine(line, 10000, &seen)) << line;
        EXPECT_NE(seen.back().find(caller), std::string::npos) << seen.back();
    }
}

// Nothing is allowed, so each call reaches polkit and is turned down. The test then looks at both
// ends: no request at the module, and the properties still at the values the monitor started with.
TEST_F(MonitorOnTheBus, ARefusedChangeSendsNothing) {
    EXPECT_EQ(Call("SetOption", "sb", "buzzer", 0), bus::kErrorNotAuthorized);
    EXPECT_EQ(Call("SetOption", "sb", "power", 1), bus::kErrorNotAuthorized);
    EXPECT_EQ(Call("SetLowCapacityThreshold", "i", 50), bus::kErrorNotAuthorized);
    EXPECT_EQ(Call("ClosePort", ""), bus::kErrorNotAuthorized);
    EXPECT_EQ(Call("SetPowerOffPolicy", "si", "on-battery", 10), bus::kErrorNotAuthorized);
    // An accepted switch is not sent at once but between polls, so a count taken right after the
    // refusals would be 0 in either case. Two cycles give a wrongly queued request the time to go
    // out.
    std::this_thread::sleep_for(2 * kCycle);
    EXPECT_EQ(Requests("0x44"), 0);
    EXPECT_EQ(Requests("0x45"), 0);
    EXPECT_EQ(Int("LowCapacityThreshold"), 5);
    EXPECT_EQ(Int("OnBatteryMinutes"), 0);
    // Records which action guards which call, in the order of the calls. The buzzer has an action
    // of its own, while the power option comes under the general one; the power-off policy shares
    // the threshold's action, which is why that one appears twice.
    EXPECT_EQ(m_polkit->Asked(), (std::vector<std::string>{bus::kActionBuzzer, bus::kActionOption,
                                                           bus::kActionThreshold, bus::kActionPort,
                                                           bus::kActionThreshold}));
}

// A refusal that authentication would decide says to allow it only to a caller that did
// not: one that did was asked for a password already.
TEST_F(MonitorOnTheBus, ARefusalAdvisesInteractionOnlyToACallerWithout) {
    m_polkit->Challenge(bus::kActionBuzzer);
    for (const bool interactive : {false, true}) {
        // Built by hand because Call has no way to set the flag that says whether the caller lets
        // polkit ask for a password.
        sd_bus_message* call = nullptr;
        ASSERT_GE(sd_bus_message_new_method_call(m_client, &call, bus::kService, bus::kPath,
                                                 bus::kInterface, "SetOption"),
                  0);
        sd_bus_message_append(call, "sb", "buzzer", 0);
        sd_bus_message_set_allow_interactive_authorization(call, interactive ? 1 : 0);
        sd_bus_error error = SD_BUS_ERROR_NULL;
        EXPECT_LT(sd_bus_call(m_client, call, 0, &error, nullptr), 0);
        EXPECT_STREQ(error.name, bus::kErrorNotAuthorized);
        const std::string message = error.message != nullptr ? error.message : "";
        // The two sides must be equal: without the flag the advice has to be in the message, with
        // it the advice has to be absent.
        EXPECT_EQ(message.find("interactive authorization allowed") != std::string::npos,
                  !interactive)
            << message;
        sd_bus_error_free(&error);
        sd_bus_message_unref(call);
    }
    EXPECT_EQ(Requests("0x44"), 0);
}

// The actions are allowed beforehand, so a refusal here cannot be polkit's, and the empty list of
// questions shows that the arguments were looked at first. A user is thus not asked for a password
// for a call that would fail anyway.
TEST_F(MonitorOnTheBus, BadArgumentsAreRefusedBeforePolkitIsAsked) {
    m_polkit->Allow(bus::kActionBuzzer);
    m_polkit->Allow(bus::kActionOption);
    m_polkit->Allow(bus::kActionThreshold);
    m_polkit->Allow(bus::kActionPort);
    const std::string huge(100000, 'b');
    EXPECT_EQ(Call("SetOption", "sb", "siren", 1), SD_BUS_ERROR_INVALID_ARGS);
    EXPECT_EQ(Call("SetOption", "sb", "", 1), SD_BUS_ERROR_INVALID_ARGS);
    EXPECT_EQ(Call("SetOption", "sb", huge.c_str(), 1), SD_BUS_ERROR_INVALID_ARGS);
    EXPECT_LT(m_lastError.size(), 200U) << "the refusal does not echo a huge argument";
    // 4 and 101 are the nearest values outside the accepted range of 5 to 100; 0 and -1 cover an
    // unset and a negative number.
    for (const std::int32_t percent : {0, 4, 101, -1}) {
        EXPECT_EQ(Call("SetLowCapacityThreshold", "i", percent), SD_BUS_ERROR_INVALID_ARGS)
            << percent;
    }
    // The same for ports, where 257 is the first number past the last one accepted.
    for (const std::int32_t port : {0, 257, -1}) {
        EXPECT_EQ(Call("OpenPort", "i", port), SD_BUS_ERROR_INVALID_ARGS) << port;
    }
    EXPECT_EQ(Call("SetOption", "s", "buzzer"), SD_BUS_ERROR_INVALID_ARGS) << "a missing argument";
    EXPECT_EQ(Call("SetPowerOffPolicy", "si", "low-capacity", 10), SD_BUS_ERROR_INVALID_ARGS);
    EXPECT_EQ(Call("SetPowerOffPolicy", "si", "on-battery", -1), SD_BUS_ERROR_INVALID_ARGS);
    // One more than the 1440 minutes of a day.
    EXPECT_EQ(Call("SetPowerOffPolicy", "si", "runtime", 1441), SD_BUS_ERROR_INVALID_ARGS);
    EXPECT_EQ(Call("NewPack", "s", "C"), SD_BUS_ERROR_INVALID_ARGS);
    EXPECT_TRUE(m_polkit->Asked().empty());
    EXPECT_EQ(Int("LowCapacityThreshold"), 5);

    // The same calls with good arguments succeed, so the refusals above were about the values and
    // not about a monitor that accepts nothing.
    EXPECT_EQ(Call("SetLowCapacityThreshold", "i", 20), "") << m_lastError;
    EXPECT_TRUE(Eventually(2 * kCycle, [&] { return Int("LowCapacityThreshold") == 20; }));
    EXPECT_EQ(Call("SetPowerOffPolicy", "si", "runtime", 7), "") << m_lastError;
    EXPECT_TRUE(Eventually(2 * kCycle, [&] { return Int("RuntimeMinutes") == 7; }));
    // A new pack is its own action, refused until polkit allows it.
    EXPECT_EQ(Call("NewPack", "s", "B"), bus::kErrorNotAuthorized);
    m_polkit->Allow(bus::kActionNewPack);
    EXPECT_EQ(Call("NewPack", "s", "B"), "") << m_lastError;
}

// A policy the administrator set in the file is shown from the start and cannot be changed
// on the bus: the refusal says where it is set. One the file leaves alone can.
class AdministeredMonitorOnTheBus : public MonitorOnTheBus {
protected:
    AdministeredMonitorOnTheBus() {
        // The setting stands on the second line, after a comment, and the refusal must name the
        // file with ":2": comment lines count.
        m_configText = "# the machine room\non-battery-minutes = 12\n";
    }
};

TEST_F(AdministeredMonitorOnTheBus, APolicySetInTheFileIsRefusedWithWhereItIsSet) {
    m_polkit->Allow(bus::kActionThreshold);
    EXPECT_EQ(Int("OnBatteryMinutes"), 12);
    // polkit allows the change, so this is the file's refusal and has a different error name from
    // a missing permission.
    EXPECT_EQ(Call("SetPowerOffPolicy", "si", "on-battery", 5), bus::kErrorFailed);
    EXPECT_EQ(m_lastError, "The on-battery-minutes policy is set by the administrator in " +
                               m_config.string() + ":2");
    EXPECT_EQ(Call("SetPowerOffPolicy", "si", "runtime", 7), "") << m_lastError;
    EXPECT_TRUE(Eventually(2 * kCycle, [&] { return Int("RuntimeMinutes") == 7; }));
    EXPECT_EQ(Int("OnBatteryMinutes"), 12);
}

// A hook whose error output is not UTF-8: its report is a line of the log like any other,
// mended, and LogLines (the viewers' log window) and the LogLine signal go on working.
class HookedMonitorOnTheBus : public MonitorOnTheBus {
protected:
    HookedMonitorOnTheBus() {
        // The doubled backslashes leave the octal escapes to the shell's printf, which writes the
        // bytes 0xFF and 0xFE. Neither can occur anywhere in UTF-8. As with the configuration, the
        // temporary stream is closed before the script can be run.
        std::ofstream(m_hook) << "#!/bin/sh\nprintf 'bad \\377\\376 bytes\\n' >&2\nexit 3\n";
        ::chmod(m_hook.c_str(), 0700);
        m_configText = "on-event = " + m_hook.string() + "\n";
    }
    std::filesystem::path m_hook = m_dir.Path() / "hook";
};

TEST_F(HookedMonitorOnTheBus, AHooksBytesThatAreNotUtf8NeverBreakLogLines) {
    ASSERT_EQ(test::SendControlLine(m_control, "dc off"), "ok");
    // U+FFFD twice, one replacement character for each of the two bad bytes, with the readable
    // text around them kept.
    const std::string mended = "bad \xEF\xBF\xBD\xEF\xBF\xBD bytes";
    std::string all;
    ASSERT_TRUE(Eventually(3 * kCycle, [&] {
        sd_bus_message* reply = nullptr;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        const int r = sd_bus_call_method(m_client, bus::kService, bus::kPath, bus::kInterface,
                                         "LogLines", &error, &reply, "");
        // Set anew on each try, so at the time limit the assertion prints the last answer or the
        // last error, not a pile of all of them.
        all = r < 0 ? std::string("failed: ") + (error.message ? error.message : "") : "";
        sd_bus_error_free(&error);
        if (r >= 0) {
            sd_bus_message_enter_container(reply, 'a', "(ss)");
            const char* line = nullptr;
            const char* level = nullptr;
            while (sd_bus_message_read(reply, "(ss)", &line, &level) > 0) {
                all += std::string(line) + "\n";
            }
        }
        sd_bus_message_unref(reply);
        return all.find(mended) != std::string::npos;
    })) << all;
}

// A drill on a setup broken three ways: a hook that fails, a NUT client whose login was
// refused, no logind on the bus. Each is named in the report, the hook ran as a drill,
// nothing was powered off, and only an administrator (polkit's drill action) may ask.
class DrilledMonitorOnTheBus : public MonitorOnTheBus {
protected:
    DrilledMonitorOnTheBus() {
        // The script leaves quietly for events other than a shutdown, so the file "ran" gets a
        // line only from the run the drill makes. That line holds the two variables the test
        // checks, and the error text and status 4 are what the report must repeat.
        std::ofstream(m_hook) << "#!/bin/sh\n"
                                 "[ \"$KORVEL_EVENT\" = shutdown ] || exit 0\n"
                                 "echo \"$KORVEL_DRILL $KORVEL_MESSAGE\" >> "
                              << (m_dir.Path() / "ran").string()
                              << "\necho 'no mail server' >&2\nexit 4\n";
        ::chmod(m_hook.c_str(), 0700);
        m_configText = "on-event = " + m_hook.string() + "\nhost-sync = 5\n";
    }
    std::filesystem::path m_hook = m_dir.Path() / "hook";
};

TEST_F(DrilledMonitorOnTheBus, ItsReportNamesEachBrokenPartAndNothingIsPoweredOff) {
    const std::vector<std::string> environment{"DBUS_SYSTEM_BUS_ADDRESS=" + m_address};
    {
        // Asked before polkit allows the drill. The missing file below then shows that the refusal
        // came before any hook was started, and not only that the report was withheld.
        test::ChildProcess refused({KORVEL_STATUS_BIN, "--drill"}, environment);
        EXPECT_EQ(refused.Wait(20000), 1);
        EXPECT_NE(refused.Stderr().find("the monitor ran no drill"), std::string::npos)
            << refused.Stderr();
    }
    EXPECT_FALSE(std::filesystem::exists(m_dir.Path() / "ran")) << "nothing ran unallowed";

    // Stays connected until the test ends: the report speaks of a client that is connected but
    // refused, so the drill has to find this connection still open.
    test::LineClient secondary(m_nutPort);
    ASSERT_TRUE(secondary.Connected());
    secondary.Ask("USERNAME upsmon");
    secondary.Ask("PASSWORD wrong");
    EXPECT_EQ(secondary.Ask("LOGIN korvel").rfind("ERR", 0), 0u);

    m_polkit->Allow(bus::kActionDrill);
    test::ChildProcess drill({KORVEL_STATUS_BIN, "--drill"}, environment);
    // Status 1 is expected although the drill did run, since a drill that finds a broken part
    // counts as failed. The long limit leaves room for the hook and the waits that the drill goes
    // through.
    EXPECT_EQ(drill.Wait(120000), 1) << drill.Stderr();
    const std::string report = drill.Stdout();
    EXPECT_EQ(report.rfind("Power-off drill: FAILED (nothing was powered off)\n", 0), 0u) << report;
    // Pieces of the report, cut off where a measured time or a system's own wording follows.
    for (const char* said : {
             "FAIL     network clients  0 logged in; connected but refused a login, so never "
             "told to shut down: 127.0.0.1",
             "FAIL     event hook       the shutdown run took ",
             "ended with status 4: no mail server",
             "FAIL     logind           no CanPowerOff answer: ",
             "budget           hooks ",
         }) {
        EXPECT_NE(report.find(said), std::string::npos) << said << "\n" << report;
    }
    std::ifstream ran(m_dir.Path() / "ran");
    std::string line;
    std::getline(ran, line);
    // The leading 1 is KORVEL_DRILL, by which a hook can tell a drill from a real shutdown; the
    // rest is the message it was given.
    EXPECT_EQ(line, "1 Drill: powering the computer off (a drill: nothing is powered off)");
    // A dry run's power-off ends the monitor as the machine would end: it still polls.
    const long polls = Requests("0x01");
    // A count that grows after the drill is over can only come from a monitor that is still
    // running and polling.
    EXPECT_TRUE(Eventually(2 * kCycle, [&] { return Requests("0x01") > polls; }));
    EXPECT_TRUE(Eventually(
        kCycle, [&] { return VariablesText().find("ups.status=OL") != std::string::npos; }))
        << "no FSD shown after the drill: " << VariablesText();
}

// SaveNetworkSettings with every setting given, one of them replaced.
std::string SaveSettings(sd_bus* client, const std::string& key, const std::string& value,
                         const char* user, const char* password, std::string* message) {
    std::map<std::string, std::string> settings{{"host-name", "ups-room"},
                                                {"dhcp", "no"},
                                                {"ip", "10.0.0.7"},
                                                {"gateway", "10.0.0.1"},
                                                {"subnet-mask", "255.255.255.0"},
                                                {"primary-dns", "10.0.0.1"},
                                                {"secondary-dns", "9.9.9.9"},
                                                {"mac", "00:1a:2b:3c:4d:5e"}};
    // Replaces one of the settings above, which are all acceptable as they stand, so a refusal
    // points to the one value the caller chose.
    settings[key] = value;
    sd_bus_message* call = nullptr;
    sd_bus_message_new_method_call(client, &call, bus::kService, bus::kPath, bus::kInterface,
                                   "SaveNetworkSettings");
    // The method takes one dictionary of texts followed by the two credentials, so the dictionary
    // has to be closed before they are appended.
    sd_bus_message_open_container(call, 'a', "{ss}");
    for (const auto& [k, v] : settings) {
        sd_bus_message_append(call, "{ss}", k.c_str(), v.c_str());
    }
    sd_bus_message_close_container(call);
    sd_bus_message_append(call, "ss", user, password);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    // The time limit is in microseconds: 60 s, more than sd-bus allows by default, as the save has
    // to share the module's line with the poll.
    const int r = sd_bus_call(client, call, 60000000, &error, &reply);
    std::string name = r < 0 ? error.name : "";
    *message = error.message != nullptr ? error.message : "";
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(call);
    return name;
}

TEST_F(MonitorOnTheBus, NetworkSettingsAreReadAndSavedThroughTheMonitorsLine) {
    m_polkit->Allow(bus::kActionReadNetwork);
    m_polkit->Allow(bus::kActionNetwork);
    // Refused before anything is sent: a field too long or malformed.
    std::string message;
    EXPECT_EQ(SaveSettings(m_client, "host-name", std::string(17, 'h'), "", "", &message),
              SD_BUS_ERROR_INVALID_ARGS);
    EXPECT_EQ(SaveSettings(m_client, "ip", "10.0.0.256", "", "", &message),
              SD_BUS_ERROR_INVALID_ARGS);
    EXPECT_EQ(SaveSettings(m_client, "mac", "00:1a:2b:3c:4d", "", "", &message),
              SD_BUS_ERROR_INVALID_ARGS);
    EXPECT_EQ(SaveSettings(m_client, "dhcp", "maybe", "", "", &message), SD_BUS_ERROR_INVALID_ARGS);
    // Four malformed saves and no question to polkit: the fields are checked first, as for the
    // other methods.
    EXPECT_TRUE(m_polkit->Asked().empty());
    // Credentials over the module's 19 bytes: polkit allows, the module gets nothing.
    EXPECT_EQ(SaveSettings(m_client, "dhcp", "no", "admin", std::string(20, 'p').c_str(), &message),
              bus::kErrorFailed);
    EXPECT_NE(message.find("nothing was sent"), std::string::npos) << message;
    EXPECT_EQ(message.find("pppp"), std::string::npos) << "the password is never told";

    EXPECT_EQ(SaveSettings(m_client, "host-name", "ups-room", "admin", "s3cret", &message), "")
        << message;
    const std::string status = test::SendControlLine(m_control, "status", 12);
    // Read from the simulator's own state, so the name, the DHCP switch and the credentials are
    // known to have arrived at the module and not merely to have been accepted by the monitor.
    EXPECT_NE(status.find("lan host: ups-room dhcp 0 user admin password set"), std::string::npos)
        << status;

    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    ASSERT_GE(sd_bus_call_method(m_client, bus::kService, bus::kPath, bus::kInterface,
                                 "ReadNetworkSettings", &error, &reply, ""),
              0)
        << error.message;
    std::map<std::string, std::string> read;
    sd_bus_message_enter_container(reply, 'a', "{ss}");
    const char* key = nullptr;
    const char* value = nullptr;
    while (sd_bus_message_read(reply, "{ss}", &key, &value) > 0) {
        read[key] = value;
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    EXPECT_EQ(read["host-name"], "ups-room");
    EXPECT_EQ(read["ip"], "10.0.0.7");
    EXPECT_EQ(read["mac"], "00:1a:2b:3c:4d:5e");
    // The password was saved just above, so its absence here means that reading leaves it out, not
    // that there was none.
    EXPECT_FALSE(read.contains("password"));
}

TEST_F(MonitorOnTheBus, ACallerGoneBeforePolkitAnswersChangesNothing) {
    m_polkit->Allow(bus::kActionBuzzer);
    // Holds each answer back for a second, which opens the gap in which the caller can go away
    // while its check is still undecided.
    m_polkit->HoldAnswers(1000ms);
    sd_bus* caller = test::ConnectTo(m_address);
    ASSERT_NE(caller, nullptr);
    sd_bus_message* call = nullptr;
    ASSERT_GE(sd_bus_message_new_method_call(caller, &call, bus::kService, bus::kPath,
                                             bus::kInterface, "SetOption"),
              0);
    sd_bus_message_append(call, "sb", "buzzer", 0);
    ASSERT_GE(sd_bus_send(caller, call, nullptr), 0);
    sd_bus_message_unref(call);
    // Flushing sends the call before the connection closes; otherwise it might not leave at all
    // and the test would prove nothing.
    sd_bus_flush_close_unref(caller);  // gone before the answer
    std::this_thread::sleep_for(1000ms + 2 * kCycle);
    // One question shows that the call did arrive and was put to polkit. With the buzzer allowed,
    // the 0 below must then come from the caller having left.
    EXPECT_EQ(m_polkit->Asked().size(), 1U);
    EXPECT_EQ(Requests("0x44"), 0);
}

// A caller reading the network settings in a loop: the module is asked once in a while,
// the rest answered from its last answer, so the poll keeps its period; a save asks again.
TEST_F(MonitorOnTheBus, NetworkSettingsReadInALoopAskTheModuleOnce) {
    m_polkit->Allow(bus::kActionReadNetwork);
    m_polkit->Allow(bus::kActionNetwork);
    // A starting count, because the test does not rely on the monitor having sent no such request
    // before.
    const long before = Requests("0x50");
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(Call("ReadNetworkSettings", ""), "") << m_lastError;
    }
    EXPECT_EQ(Requests("0x50"), before + 1);
    std::string message;
    ASSERT_EQ(SaveSettings(m_client, "host-name", "ups-hall", "", "", &message), "") << message;
    EXPECT_EQ(Call("ReadNetworkSettings", ""), "") << m_lastError;
    // Five reads cost one request and the read after the save costs the second, so the save itself
    // adds none to this count.
    EXPECT_EQ(Requests("0x50"), before + 2) << "a save makes the next read the module's";
}

// Checks waiting for polkit are bounded per caller: past the bound, one caller's further
// changes are not put to polkit (another's are): a caller told to try again, or root,
// which polkit allows anyway, answered at once.
TEST_F(MonitorOnTheBus, OneCallersWaitingChecksAreBoundedAndAnotherIsStillAsked) {
    m_polkit->Allow(bus::kActionThreshold);
    m_polkit->Allow(bus::kActionBuzzer);
    // Longer than the 2 s the test waits for the early replies, so checks already put to polkit
    // stay open the whole time and count against the bound.
    m_polkit->HoldAnswers(3000ms);
    sd_bus* flood = test::ConnectTo(m_address);
    ASSERT_NE(flood, nullptr);
    // The replies as they come: each one's error name, empty for success.
    struct Replies {
        std::mutex mutex;
        std::vector<std::string> errors;
        std::size_t Count() {
            std::lock_guard lock(mutex);
            return errors.size();
        }
    } replies;
    const auto reply = [](sd_bus_message* m, void* data, sd_bus_error*) {
        auto* into = static_cast<Replies*>(data);
        const sd_bus_error* error = sd_bus_message_get_error(m);
        std::lock_guard lock(into->mutex);
        into->errors.emplace_back(error != nullptr ? error->name : "");
        return 0;
    };
    // Two more than one caller may have waiting, so exactly two replies are expected before polkit
    // answers.
    const std::size_t calls = bus::PolkitAuthority::kPerCaller + 2;
    for (std::size_t i = 0; i < calls; ++i) {
        // Sent without waiting for replies, since a blocking call would have just one check open
        // at a time and could not reach the bound.
        ASSERT_GE(
            sd_bus_call_method_async(flood, nullptr, bus::kService, bus::kPath, bus::kInterface,
                                     "SetLowCapacityThreshold", reply, &replies, "i", 20),
            0);
    }
    // Past the bound the answers come at once, without polkit.
    const auto until = Steady::now() + 2000ms;
    while (replies.Count() < 2 && Steady::now() < until) {
        sd_bus_process(flood, nullptr);
        sd_bus_wait(flood, 50000);
    }
    EXPECT_EQ(replies.Count(), 2u) << "the two past the bound answered before polkit";
    for (const std::string& name : replies.errors) {
        // root's two calls succeed without polkit, while for another user they fail as busy, so
        // the expected name depends on who runs the tests.
        EXPECT_EQ(name, ::geteuid() == 0 ? "" : bus::kErrorBusy);
    }
    // Another caller is put to polkit as ever.
    EXPECT_EQ(Call("SetOption", "sb", "buzzer", 0), "") << m_lastError;
    // The first caller's checks up to the bound and the one from the second connection; the two
    // past the bound were not asked.
    EXPECT_EQ(m_polkit->Asked().size(), bus::PolkitAuthority::kPerCaller + 1);
    // Ends the connection while the Replies that its pending callbacks point to still exists.
    sd_bus_flush_close_unref(flood);
}

}  // namespace
}  // namespace korvel
