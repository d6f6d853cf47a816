// Everything at once, as careless and hostile clients would load the daemon: korvel-monitord
// (as users run it) on a private system bus against korvel-sim on a pseudo-terminal, with a
// year of history, its NUT and web servers on loopback and a hook for every event, while
//   - four clients read the year's export over HTTP slowly (16 KiB a second each),
//   - NUT logins fail as fast as they can from 500 loopback addresses,
//   - 64 NUT clients send and never read,
//   - a caller (as nobody) leaves polkit checks pending (the stand-in answers after an hour),
//   - root reads the module's network settings over the bus in a loop,
//   - 2000 HTTP connections are kept open and idle (opened again as the server closes them);
// a third of the way in the DC input is cut at the simulator and comes back a minute later.
// Prints, for the run: the poll period beside the loop's timing model, the daemon's peak
// resident memory and the growth of the system's shared memory, how long after the cut and
// the return their hooks started, root's SetOption answer time, upsc's and curl's answer
// times (every 5 s), and whether the cut's events are in the history.
//
//   load_bench [SECONDS]   (default 600)
//
// KORVEL_BENCH_BUILD names another build folder whose korvel-monitord and korvel-sim run
// instead (another commit's, for a figure beside this one's).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bus/bus_names.h"
#include "history/history_store.h"
#include "platform/guarded_main.h"
#include "platform/unique_fd.h"
#include "tests/support/child_process.h"
#include "tests/support/control_client.h"
#include "tests/support/fake_polkit.h"
#include "tests/support/free_port.h"
#include "tests/support/private_bus.h"
#include "tests/support/sim_on_port_one.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;
namespace bus = korvel::bus;
namespace test = korvel::test;
using korvel::UniqueFd;

constexpr double kModelMs = 4720;

double Since(Steady::time_point start) {
    return std::chrono::duration<double>(Steady::now() - start).count();
}

std::string Binary(const char* builtIn, const char* inBuild) {
    const char* other = std::getenv("KORVEL_BENCH_BUILD");
    return other != nullptr ? std::string(other) + "/" + inBuild : builtIn;
}

long StatusKb(pid_t pid, const char* field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field, 0) == 0) {
            return std::atol(line.c_str() + std::string(field).size());
        }
    }
    return 0;
}

long ShmemKb() {
    std::ifstream meminfo("/proc/meminfo");
    for (std::string line; std::getline(meminfo, line);) {
        if (line.rfind("Shmem:", 0) == 0) {
            return std::atol(line.c_str() + 6);
        }
    }
    return 0;
}

// Times in seconds, summarised.
struct Timings {
    std::mutex mutex;
    std::vector<double> seconds;
    int failures = 0;
    std::string lastError;

    void Add(double s, bool ok, const std::string& error = {}) {
        std::lock_guard lock(mutex);
        if (ok) {
            seconds.push_back(s);
        } else {
            ++failures;
            lastError = error;
        }
    }
    std::string Summary() {
        std::lock_guard lock(mutex);
        std::vector<double> sorted = seconds;
        std::sort(sorted.begin(), sorted.end());
        char text[160];
        std::snprintf(text, sizeof text, "p50 %.3f s, max %.3f s over %zu, %d failed",
                      sorted.empty() ? 0 : sorted[sorted.size() / 2],
                      sorted.empty() ? 0 : sorted.back(), sorted.size(), failures);
        return text + (lastError.empty() ? "" : " (last: " + lastError + ")");
    }
};

// A connection to loopback `port` from `source` (any 127.x.y.z).
UniqueFd ConnectFrom(in_addr_t source, int port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = source;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!fd || ::bind(fd.Get(), reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd.Get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        return {};
    }
    return fd;
}

bool SendAll(int fd, const std::string& text) {
    return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

// Reads what comes within `ms`; false once the peer has closed.
bool Drain(int fd, int ms, std::size_t most = 1 << 20) {
    char buffer[16384];
    pollfd ready{.fd = fd, .events = POLLIN, .revents = 0};
    if (::poll(&ready, 1, ms) <= 0) {
        return true;
    }
    const ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, most), MSG_DONTWAIT);
    return n > 0 || (n < 0 && errno == EAGAIN);
}

// A year of minutes and a cut every third day, as the monitor writes them.
void SeedHistory(const std::filesystem::path& file) {
    korvel::history::StoreError error;
    auto store = korvel::history::HistoryStore::Open(
        file, korvel::history::HistoryStore::Mode::kWrite, &error);
    if (!store) {
        std::fprintf(stderr, "cannot seed the history: %s\n", error.text.c_str());
        std::exit(1);
    }
    const std::time_t now = std::time(nullptr);
    const std::time_t start = now - 365 * 86400;
    std::vector<korvel::history::MinuteRow> rows;
    std::vector<korvel::history::StoredEvent> events;
    for (std::time_t t = start - start % 60; t < now - 120; t += 60) {
        const bool cut = (t / 86400) % 3 == 0 && t % 86400 < 1800;
        korvel::history::MinuteRow row{.minute = t, .dcInput = !cut};
        for (auto& pack : row.packs) {
            pack = {.present = true,
                    .capacity = cut ? 80 : 100,
                    .capacityMin = 79,
                    .capacityMax = 100,
                    .voltage = 12500,
                    .voltageMin = 12400,
                    .voltageMax = 12600,
                    .current = cut ? -1500 : 0,
                    .temperature = 250,
                    .remaining = 300};
        }
        rows.push_back(row);
        if (cut && t % 86400 == 0) {
            events.push_back({.time = t, .kind = "dc-off", .mark = 1, .text = "DC Input Off"});
            events.push_back({.time = t + 1800, .kind = "dc-on", .text = "DC Input On"});
        }
    }
    if (!store->Append(rows, events, {}, &error)) {
        std::fprintf(stderr, "cannot seed the history: %s\n", error.text.c_str());
        std::exit(1);
    }
}

// As nobody: SetLowCapacityThreshold calls that polkit keeps waiting, sent again every
// second, their answers read as they come.
int PendingCaller(const char* address) {
    sd_bus* connection = test::ConnectTo(address);
    if (connection == nullptr) {
        std::fprintf(stderr, "the pending caller cannot reach the bus\n");
        return 1;
    }
    for (;;) {
        for (int i = 0; i < 8; ++i) {
            sd_bus_call_method_async(connection, nullptr, bus::kService, bus::kPath,
                                     bus::kInterface, "SetLowCapacityThreshold", nullptr, nullptr,
                                     "i", 20);
        }
        const auto until = Steady::now() + 1s;
        while (Steady::now() < until) {
            while (sd_bus_process(connection, nullptr) > 0) {
            }
            sd_bus_wait(connection, 100000);
        }
    }
}

class LoadBench {
public:
    explicit LoadBench(int seconds) : m_seconds(seconds) {
        rlimit files{.rlim_cur = 8192, .rlim_max = 8192};
        ::setrlimit(RLIMIT_NOFILE, &files);
        // The pending caller runs as nobody and must reach the bus's socket.
        ::chmod(m_dir.Path().c_str(), 0755);
    }

    int Run(const char* self) {
        m_daemon.emplace(m_dir.Path());
        m_polkit.emplace(m_daemon->Address());
        m_polkit->HoldAnswers(std::chrono::hours(1), /*root=*/false);
        for (const char* action :
             {bus::kActionBuzzer, bus::kActionThreshold, bus::kActionReadNetwork}) {
            m_polkit->Allow(action);
        }
        m_sim.emplace(Binary(KORVEL_SIM_BIN, "sim/korvel-sim"), m_dir.Path() / "sim");
        if (!m_polkit->Ready() || !m_sim->Started()) {
            std::fprintf(stderr, "no private bus, polkit stand-in or simulator\n");
            return 1;
        }
        // The module is hardware: the host's load does not slow its answers. Without this the
        // simulator, one process among the loads, stretches every exchange it answers late.
        if (setpriority(PRIO_PROCESS, static_cast<id_t>(m_sim->Process().Pid()), -10) != 0) {
            std::printf("simulator at normal priority (not root): its answers share the load\n");
        }
        std::filesystem::create_directories(m_dir.Path() / "state");
        const auto seedStart = Steady::now();
        SeedHistory(m_dir.Path() / "state" / "history.db");
        std::printf("history seeded: a year of minutes in %.1f s\n", Since(seedStart));
        StartMonitor();
        if (!WaitForPolls(3, 60s)) {
            std::fprintf(stderr, "the monitor does not poll:\n%s\n", Log().c_str());
            return 1;
        }
        m_root = test::ConnectTo(m_daemon->Address());
        test::ChildProcess pending({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                    "--clear-groups", self, "--pending-caller",
                                    m_daemon->Address()});

        const long shmemBefore = ShmemKb();
        std::vector<std::thread> loads;
        loads.emplace_back([this] { SlowReaders(); });
        loads.emplace_back([this] { LoginFlood(); });
        loads.emplace_back([this] { NeverReading(); });
        loads.emplace_back([this] { NetworkSettingsLoop(); });
        loads.emplace_back([this] { IdleHttp(); });
        loads.emplace_back([this] { Probes(); });

        // The period is timed from one poll's start to another's, so that no part of a cycle
        // at either end of the window counts.
        const long firstPolls = NextPoll();
        const auto start = Steady::now();
        long shmemPeak = shmemBefore;
        bool cut = false;
        bool back = false;
        while (Since(start) < m_seconds) {
            std::this_thread::sleep_for(1s);
            shmemPeak = std::max(shmemPeak, ShmemKb());
            if (!cut && Since(start) >= m_seconds / 3.0) {
                m_cutAt = std::time(nullptr);
                test::SendControlLine(m_sim->Control(), "dc off");
                cut = true;
            }
            if (cut && !back && std::time(nullptr) >= m_cutAt + std::min(60, m_seconds / 4)) {
                m_backAt = std::time(nullptr);
                test::SendControlLine(m_sim->Control(), "dc on");
                back = true;
            }
        }
        const long polls = NextPoll() - firstPolls;
        const double elapsed = Since(start);
        const long peakKb = StatusKb(m_monitor->Pid(), "VmHWM:");
        m_stop = true;
        for (auto& load : loads) {
            load.join();
        }
        pending.Terminate();
        pending.Wait(5000);
        sd_bus_flush_close_unref(m_root);
        m_monitor->Terminate();
        m_monitor->Wait(20000);

        const double period = elapsed * 1000 / static_cast<double>(std::max(1L, polls));
        std::printf(
            "%d s of everything at once, korvel-monitord %s\n", m_seconds,
            std::getenv("KORVEL_BENCH_BUILD") ? std::getenv("KORVEL_BENCH_BUILD") : "(this build)");
        std::printf("poll period:             %.0f ms (model %.0f ms, %+.1f %%) over %ld polls\n",
                    period, kModelMs, 100 * (period - kModelMs) / kModelMs, polls);
        std::printf("daemon peak resident:    %.1f MB\n", static_cast<double>(peakKb) / 1024);
        std::printf("system shared memory:    +%.1f MB at most\n",
                    static_cast<double>(shmemPeak - shmemBefore) / 1024);
        PrintHooks();
        std::printf("root's SetOption:        %s\n", m_setOption.Summary().c_str());
        std::printf("upsc ups.status:         %s\n", m_upsc.Summary().c_str());
        std::printf("curl /api/status:        %s\n", m_curl.Summary().c_str());
        std::printf("ReadNetworkSettings:     %s\n", m_settings.Summary().c_str());
        std::printf(
            "loads: %ld export bytes read, %ld exports refused (503), %ld failed logins "
            "sent, %ld idle HTTP connections opened\n",
            m_exportBytes.load(), m_exportsRefused.load(), m_logins.load(), m_idleOpened.load());
        PrintHistory();
        if (std::getenv("KORVEL_BENCH_LOG") != nullptr) {
            std::printf("%s", Log().c_str());
        }
        return 0;
    }

private:
    void StartMonitor() {
        std::ofstream(m_dir.Path() / "korvel-monitord.conf") << "# the defaults\n";
        const auto hook = m_dir.Path() / "hook";
        std::ofstream(hook) << "#!/bin/sh\necho \"$KORVEL_EVENT $(date +%s.%N)\" >> "
                            << (m_dir.Path() / "hooks.log").string() << "\n";
        std::filesystem::permissions(hook, std::filesystem::perms::owner_all);
        m_nut = test::FreePort();
        m_http = test::FreePort();
        // The log goes to a file: a pipe nobody reads would stop the daemon at its next line.
        m_monitor.emplace(
            std::vector<std::string>{"/bin/sh", "-c", "exec \"$0\" \"$@\" >\"$LOG\" 2>&1",
                                     Binary(KORVEL_MONITORD_BIN, "app/korvel-monitord"),
                                     "--dry-run-poweroff", "--port-dir", m_sim->Ports().string(),
                                     "--nut-listen", "127.0.0.1:" + std::to_string(m_nut),
                                     "--http-listen", "127.0.0.1:" + std::to_string(m_http),
                                     "--on-event", hook.string()},
            std::vector<std::string>{
                "KORVEL_STATE_DIR=" + (m_dir.Path() / "state").string(),
                "XDG_RUNTIME_DIR=" + m_dir.Path().string(),
                "KORVEL_CONFIG=" + (m_dir.Path() / "korvel-monitord.conf").string(),
                "KORVEL_JOURNAL=off", "DBUS_SYSTEM_BUS_ADDRESS=" + m_daemon->Address(),
                "LOG=" + (m_dir.Path() / "monitor.log").string()});
    }

    std::string Log() const {
        std::ifstream in(m_dir.Path() / "monitor.log");
        return {std::istreambuf_iterator<char>(in), {}};
    }

    long Polls() {
        return std::atol(test::SendControlLine(m_sim->Control(), "requests 0x01").c_str());
    }
    // The count once the next poll has begun (the simulator counts each as it comes).
    long NextPoll() {
        const long now = Polls();
        long next = now;
        for (const auto until = Steady::now() + 30s; next == now && Steady::now() < until;) {
            std::this_thread::sleep_for(10ms);
            next = Polls();
        }
        return next;
    }
    bool WaitForPolls(long n, std::chrono::seconds within) {
        const auto until = Steady::now() + within;
        while (Polls() < n) {
            if (Steady::now() > until) {
                return false;
            }
            std::this_thread::sleep_for(100ms);
        }
        return true;
    }

    void SlowReaders() {
        std::vector<std::thread> readers;
        for (int i = 0; i < 4; ++i) {
            readers.emplace_back([this] {
                while (!m_stop) {
                    UniqueFd fd = test::ConnectToLoopback(m_http, 4096);
                    const std::string request =
                        "GET /api/history?since=400d&format=json HTTP/1.1\r\nHost: "
                        "127.0.0.1\r\n\r\n";
                    if (!fd || !SendAll(fd.Get(), request)) {
                        std::this_thread::sleep_for(1s);
                        continue;
                    }
                    char head[512];
                    pollfd ready{.fd = fd.Get(), .events = POLLIN, .revents = 0};
                    ::poll(&ready, 1, 30000);
                    const ssize_t n = ::recv(fd.Get(), head, sizeof head - 1, MSG_PEEK);
                    if (n > 12 && std::string(head, 12) == "HTTP/1.1 503") {
                        ++m_exportsRefused;
                        std::this_thread::sleep_for(10s);  // as Retry-After says
                        continue;
                    }
                    // 16 KiB a second for as long as the export lasts.
                    while (!m_stop) {
                        char buffer[4096];
                        long got = 0;
                        const ssize_t r = ::recv(fd.Get(), buffer, sizeof buffer, MSG_DONTWAIT);
                        if (r == 0) {
                            got = -1;
                        }
                        got += r > 0 ? r : 0;
                        if (got < 0) {
                            break;
                        }
                        m_exportBytes += got;
                        std::this_thread::sleep_for(250ms);
                    }
                }
            });
        }
        for (auto& reader : readers) {
            reader.join();
        }
    }

    void LoginFlood() {
        std::vector<std::thread> flooders;
        for (int t = 0; t < 4; ++t) {
            flooders.emplace_back([this, t] {
                for (int i = t; !m_stop; i += 4) {
                    // 127.0.1.0 to 127.0.2.243: 500 addresses.
                    const int host = 256 + i % 500;
                    const in_addr_t source = htonl((127u << 24) | static_cast<unsigned>(host));
                    UniqueFd fd = ConnectFrom(source, m_nut);
                    if (!fd) {
                        std::this_thread::sleep_for(10ms);
                        continue;
                    }
                    if (SendAll(fd.Get(), "USERNAME flood\nPASSWORD wrong\nLOGIN korvel\n")) {
                        ++m_logins;
                        Drain(fd.Get(), 200);
                    }
                }
            });
        }
        for (auto& flooder : flooders) {
            flooder.join();
        }
    }

    void NeverReading() {
        std::vector<UniqueFd> clients;
        const std::string request(4096, '\n');
        while (!m_stop) {
            // Kept at 64: those the server let go are connected again.
            clients.erase(std::remove_if(clients.begin(), clients.end(),
                                         [](const UniqueFd& fd) { return !Drain(fd.Get(), 0, 1); }),
                          clients.end());
            while (clients.size() < 64) {
                UniqueFd fd = test::ConnectToLoopback(m_nut, 4096);
                if (!fd) {
                    break;
                }
                clients.push_back(std::move(fd));
            }
            for (const UniqueFd& fd : clients) {
                const std::string list = "LIST VAR korvel\nLIST VAR korvel\nLIST VAR korvel\n";
                ::send(fd.Get(), list.data(), list.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            }
            std::this_thread::sleep_for(1s);
        }
    }

    void NetworkSettingsLoop() {
        sd_bus* connection = test::ConnectTo(m_daemon->Address());
        while (!m_stop && connection != nullptr) {
            sd_bus_error error = SD_BUS_ERROR_NULL;
            sd_bus_message* reply = nullptr;
            const auto start = Steady::now();
            const int r = sd_bus_call_method(connection, bus::kService, bus::kPath, bus::kInterface,
                                             "ReadNetworkSettings", &error, &reply, "");
            m_settings.Add(Since(start), r >= 0, error.message != nullptr ? error.message : "");
            sd_bus_message_unref(reply);
            sd_bus_error_free(&error);
        }
        sd_bus_flush_close_unref(connection);
    }

    void IdleHttp() {
        std::vector<UniqueFd> idle;
        while (!m_stop) {
            idle.erase(std::remove_if(idle.begin(), idle.end(),
                                      [](const UniqueFd& fd) { return !Drain(fd.Get(), 0, 1); }),
                       idle.end());
            while (idle.size() < 2000 && !m_stop) {
                UniqueFd fd = test::ConnectToLoopback(m_http, 0);
                if (!fd) {
                    break;
                }
                idle.push_back(std::move(fd));
                ++m_idleOpened;
            }
            std::this_thread::sleep_for(1s);
        }
    }

    // Every 5 s: upsc and curl as their users run them, and root's SetOption every 10 s.
    void Probes() {
        bool buzzer = false;
        for (int round = 0; !m_stop; ++round) {
            Time(m_upsc,
                 {"/usr/bin/upsc", "korvel@127.0.0.1:" + std::to_string(m_nut), "ups.status"});
            Time(m_curl, {"/usr/bin/curl", "-sf", "-o", "/dev/null", "--max-time", "30",
                          "http://127.0.0.1:" + std::to_string(m_http) + "/api/status"});
            if (round % 2 == 0) {
                buzzer = !buzzer;
                const auto start = Steady::now();
                sd_bus_error error = SD_BUS_ERROR_NULL;
                const int r = sd_bus_call_method(m_root, bus::kService, bus::kPath, bus::kInterface,
                                                 "SetOption", &error, nullptr, "sb", "buzzer",
                                                 buzzer ? 1 : 0);
                m_setOption.Add(Since(start), r >= 0,
                                error.message != nullptr ? error.message : "");
                sd_bus_error_free(&error);
            }
            for (int i = 0; i < 50 && !m_stop; ++i) {
                std::this_thread::sleep_for(100ms);
            }
        }
    }

    static void Time(Timings& into, const std::vector<std::string>& argv) {
        const auto start = Steady::now();
        test::ChildProcess child(argv);
        const bool ok = child.Wait(60000) == 0;
        into.Add(Since(start), ok);
    }

    // The first run of each event's hook after the cut and after the return.
    void PrintHooks() {
        std::ifstream log(m_dir.Path() / "hooks.log");
        double off = -1;
        double on = -1;
        long notes = 0;
        for (std::string event, when; log >> event >> when;) {
            const double t = std::atof(when.c_str());
            if (event == "dc-off" && off < 0 && t >= static_cast<double>(m_cutAt)) {
                off = t - static_cast<double>(m_cutAt);
            }
            if (event == "dc-on" && on < 0 && t >= static_cast<double>(m_backAt)) {
                on = t - static_cast<double>(m_backAt);
            }
            notes += event == "note";
        }
        std::printf("dc-off hook after cut:   %s\n",
                    off < 0 ? "never ran" : (std::to_string(off) + " s").c_str());
        std::printf("dc-on hook after return: %s\n",
                    on < 0 ? "never ran" : (std::to_string(on) + " s").c_str());
        std::printf("note hook runs:          %ld\n", notes);
    }

    void PrintHistory() {
        korvel::history::StoreError error;
        const auto store =
            korvel::history::HistoryStore::Open(m_dir.Path() / "state" / "history.db",
                                                korvel::history::HistoryStore::Mode::kRead, &error);
        int off = 0;
        int on = 0;
        long notes = 0;
        if (store) {
            store->Events(
                m_cutAt - 1, std::time(nullptr) + 1,
                [&](const korvel::history::StoredEvent& e) {
                    off += e.kind == "dc-off";
                    on += e.kind == "dc-on";
                    notes += e.kind == "note";
                },
                &error);
        }
        std::printf("history after the cut:   %d dc-off, %d dc-on, %ld notes%s%s\n", off, on, notes,
                    store ? "" : "; unreadable: ", error.text.c_str());
    }

    const int m_seconds;
    test::TempDir m_dir;
    std::optional<test::PrivateBus> m_daemon;
    std::optional<test::FakePolkit> m_polkit;
    std::optional<test::SimOnPortOne> m_sim;
    std::optional<test::ChildProcess> m_monitor;
    sd_bus* m_root = nullptr;
    int m_nut = 0;
    int m_http = 0;
    std::atomic<bool> m_stop{false};
    std::time_t m_cutAt = 0;
    std::time_t m_backAt = 0;
    Timings m_setOption;
    Timings m_upsc;
    Timings m_curl;
    Timings m_settings;
    std::atomic<long> m_exportBytes{0};
    std::atomic<long> m_exportsRefused{0};
    std::atomic<long> m_logins{0};
    std::atomic<long> m_idleOpened{0};
};

int Run(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--pending-caller") {
        return PendingCaller(argv[2]);
    }
    LoadBench bench(argc > 1 ? std::atoi(argv[1]) : 600);
    return bench.Run(std::filesystem::read_symlink("/proc/self/exe").c_str());
}

}  // namespace

int main(int argc, char** argv) {
    return korvel::GuardedMain("load_bench", [&] { return Run(argc, argv); });
}
