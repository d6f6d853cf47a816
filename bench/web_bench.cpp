// The web server as browsers and Prometheus use it: korvel-monitord (as users run it, no
// debug traces) with --http-listen against korvel-sim on a pseudo-terminal. Prints
//   - /api/status and /metrics requests per second and their latency (p50, p99) from 16
//     kept-alive connections, each for SECONDS;
//   - the poll cycle's period meanwhile, beside the loop's timing model (4720 ms on a
//     pseudo-terminal);
//   - the daemon's resident memory after a few cycles without the web server, with it idle,
//     and with it after the load.
//
//   web_bench [SECONDS] [CONNECTIONS]   (defaults 60 and 16)

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/guarded_main.h"
#include "tests/support/child_process.h"
#include "tests/support/control_client.h"
#include "tests/support/free_port.h"
#include "tests/support/http_client.h"
#include "tests/support/sim_on_port_one.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;
namespace test = korvel::test;

constexpr double kModelMs = 1000 + 2 * (610 + 100 + 9 * 100) + 500;

long ResidentKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::atol(line.c_str() + 6);
        }
    }
    return 0;
}

// A monitor against a simulator of its own, with the web server or without.
class Rig {
public:
    explicit Rig(bool web) : m_port(web ? test::FreePort() : 0) {
        std::vector<std::string> argv{KORVEL_MONITORD_BIN, "--dry-run-poweroff", "--port-dir",
                                      m_sim.Ports().string()};
        if (web) {
            argv.insert(argv.end(), {"--http-listen", "127.0.0.1:" + std::to_string(m_port)});
        }
        monitor = std::make_unique<test::ChildProcess>(
            argv, std::vector<std::string>{
                      "KORVEL_STATE_DIR=" + (m_dir.Path() / "state").string(),
                      "XDG_RUNTIME_DIR=" + m_dir.Path().string(),
                      "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + (m_dir.Path() / "no-bus").string()});
        // Up and answering: two whole polls.
        NextPoll();
        NextPoll();
        NextPoll();
    }

    int Port() const { return m_port; }
    long Polls() { return std::atol(test::SendControlLine(m_control, "requests 0x01").c_str()); }
    Steady::time_point NextPoll() {
        const long before = Polls();
        while (Polls() == before) {
            std::this_thread::sleep_for(5ms);
        }
        return Steady::now();
    }

private:
    test::TempDir m_dir;
    test::SimOnPortOne m_sim{KORVEL_SIM_BIN, m_dir.Path()};
    std::filesystem::path m_control = m_sim.Control();
    int m_port;

public:
    std::unique_ptr<test::ChildProcess> monitor;
};

struct Load {
    double rate = 0;
    double p50 = 0;
    double p99 = 0;
    long failures = 0;
    double periodMs = 0;
};

// `connections` clients ask for `path` again and again, one request waiting for its answer,
// while the poll cycle is timed.
Load Measure(Rig& rig, const std::string& path, int seconds, int connections) {
    std::atomic<bool> stop{false};
    std::vector<std::vector<double>> latencies(static_cast<std::size_t>(connections));
    std::atomic<long> failures{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < connections; ++c) {
        clients.emplace_back([&, c] {
            auto client = std::make_unique<test::HttpClient>(rig.Port());
            auto& mine = latencies[static_cast<std::size_t>(c)];
            while (!stop.load(std::memory_order_relaxed)) {
                const auto start = Steady::now();
                const auto response = client->Get(path)
                                          ? client->Read(5000)
                                          : std::optional<test::HttpClient::Response>();
                if (!response || response->status != 200) {
                    ++failures;
                    client = std::make_unique<test::HttpClient>(rig.Port());
                    continue;
                }
                mine.push_back(
                    std::chrono::duration<double, std::micro>(Steady::now() - start).count());
            }
        });
    }
    const auto first = rig.NextPoll();
    const long firstPolls = rig.Polls();
    auto last = first;
    long lastPolls = firstPolls;
    while (last - first < std::chrono::seconds(seconds)) {
        last = rig.NextPoll();
        lastPolls = rig.Polls();
    }
    stop.store(true);
    for (auto& client : clients) {
        client.join();
    }
    std::vector<double> all;
    for (const auto& mine : latencies) {
        all.insert(all.end(), mine.begin(), mine.end());
    }
    std::sort(all.begin(), all.end());
    const double elapsed = std::chrono::duration<double>(last - first).count();
    Load load;
    load.rate = static_cast<double>(all.size()) / elapsed;
    load.p50 = all.empty() ? 0 : all[all.size() / 2];
    load.p99 = all.empty() ? 0 : all[all.size() * 99 / 100];
    load.failures = failures.load();
    load.periodMs = std::chrono::duration<double, std::milli>(last - first).count() /
                    static_cast<double>(lastPolls - firstPolls);
    return load;
}

int Run(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    const int connections = argc > 2 ? std::atoi(argv[2]) : 16;
    long without = 0;
    {
        Rig plain(false);
        without = ResidentKb(plain.monitor->Pid());
        plain.monitor->Terminate();
        plain.monitor->Wait(10000);
    }
    Rig rig(true);
    const long idle = ResidentKb(rig.monitor->Pid());
    std::printf("%d connections, %d s each, korvel-monitord against korvel-sim\n", connections,
                seconds);
    for (const char* path : {"/api/status", "/metrics"}) {
        const Load load = Measure(rig, path, seconds, connections);
        std::printf(
            "%-12s %8.0f req/s  p50 %6.0f us  p99 %6.0f us  failed %ld  cycle %.0f ms "
            "(model %.0f ms, %+.1f %%)\n",
            path, load.rate, load.p50, load.p99, load.failures, load.periodMs, kModelMs,
            100.0 * (load.periodMs - kModelMs) / kModelMs);
    }
    std::printf(
        "resident memory: %ld KiB without the web server, %ld KiB with it idle, %ld KiB "
        "after the load\n",
        without, idle, ResidentKb(rig.monitor->Pid()));
    rig.monitor->Terminate();
    rig.monitor->Wait(10000);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return korvel::GuardedMain("web_bench", [&] { return Run(argc, argv); });
}
