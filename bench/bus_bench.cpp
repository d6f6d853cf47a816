// The monitor on the system bus as viewers use it: korvel-monitord (as users run it) on a
// private bus against korvel-sim on a pseudo-terminal. Prints
//   - the latency from a DC change at the simulator to the LogLine signal on the bus (the
//     poll cycle, about 5 s, bounds it: a change waits for the next poll);
//   - the service's CPU time per poll cycle with no client and with 10 clients subscribed
//     to its PropertiesChanged and LogLine signals;
//   - the poll cycle's period while one client floods it with method calls and property
//     reads, beside the loop's timing model (4720 ms on a pseudo-terminal).
//
//   bus_bench [CYCLES] [FLOOD_SECONDS]   (defaults 12 and 60)

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bus/bus_names.h"
#include "platform/guarded_main.h"
#include "tests/support/child_process.h"
#include "tests/support/control_client.h"
#include "tests/support/private_bus.h"
#include "tests/support/sim_on_port_one.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;
namespace bus = korvel::bus;
namespace test = korvel::test;

constexpr double kModelMs = 1000 + 2 * (610 + 100 + 9 * 100) + 500;

sd_bus* Connect(const std::string& address) {
    sd_bus* b = test::ConnectTo(address);
    if (b == nullptr) {
        std::fprintf(stderr, "bus_bench: cannot connect to %s\n", address.c_str());
        std::exit(1);
    }
    return b;
}

// The monitor's CPU time so far, all its threads, from the scheduler's own count.
std::chrono::nanoseconds CpuOf(pid_t pid) {
    long long total = 0;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        std::ifstream in(task.path() / "schedstat");
        long long ns = 0;
        in >> ns;
        total += ns;
    }
    return std::chrono::nanoseconds(total);
}

class Rig {
public:
    Rig() {
        const auto& ports = m_sim.Ports();
        address = m_bus.Address();
        monitor = std::make_unique<test::ChildProcess>(
            std::vector<std::string>{KORVEL_MONITORD_BIN, "--dry-run-poweroff", "--port-dir",
                                     ports.string(), "--history-days", "0"},
            std::vector<std::string>{"KORVEL_STATE_DIR=" + (m_dir.Path() / "state").string(),
                                     "XDG_RUNTIME_DIR=" + m_dir.Path().string(),
                                     "DBUS_SYSTEM_BUS_ADDRESS=" + address});
    }

    long Polls() { return std::atol(test::SendControlLine(control, "requests 0x01").c_str()); }

    // Waits for the next poll to begin; its time.
    Steady::time_point NextPoll() {
        const long before = Polls();
        while (Polls() == before) {
            std::this_thread::sleep_for(5ms);
        }
        return Steady::now();
    }

    test::TempDir m_dir;
    test::SimOnPortOne m_sim{KORVEL_SIM_BIN, m_dir.Path()};
    test::PrivateBus m_bus{m_dir.Path()};
    std::filesystem::path control = m_sim.Control();
    std::unique_ptr<test::ChildProcess> monitor;
    std::string address;
};

// Measures the monitor's CPU per cycle over `cycles` polls.
double CpuPerCycleMs(Rig& rig, int cycles) {
    rig.NextPoll();
    const auto before = CpuOf(rig.monitor->Pid());
    for (int i = 0; i < cycles; ++i) {
        rig.NextPoll();
    }
    const auto spent = CpuOf(rig.monitor->Pid()) - before;
    return std::chrono::duration<double, std::milli>(spent).count() / cycles;
}

int Run(int argc, char** argv) {
    const int cycles = argc > 1 ? std::atoi(argv[1]) : 12;
    const int floodSeconds = argc > 2 ? std::atoi(argv[2]) : 60;
    Rig rig;
    sd_bus* client = Connect(rig.address);
    // Up and answering.
    for (int i = 0; i < 300; ++i) {
        int answering = 0;
        if (sd_bus_get_property_trivial(client, bus::kService, bus::kPath, bus::kInterface,
                                        "Answering", nullptr, 'b', &answering) >= 0 &&
            answering != 0) {
            break;
        }
        std::this_thread::sleep_for(100ms);
    }

    // Latency: a DC change at the simulator to its LogLine on the bus.
    struct Seen {
        std::string event;
        Steady::time_point at;
    } seen;
    sd_bus_slot* slot = nullptr;
    sd_bus_match_signal(
        client, &slot, bus::kService, bus::kPath, bus::kInterface, "LogLine",
        [](sd_bus_message* m, void* data, sd_bus_error*) {
            std::int64_t time = 0;
            const char *text, *level, *event, *pack;
            sd_bus_message_read(m, "xssss", &time, &text, &level, &event, &pack);
            *static_cast<Seen*>(data) = Seen{event, Steady::now()};
            return 0;
        },
        &seen);
    std::vector<double> latencies;
    for (int i = 0; i < 6; ++i) {
        const bool off = i % 2 == 0;
        seen = {};
        const auto start = Steady::now();
        test::SendControlLine(rig.control, off ? "dc off" : "dc on");
        const std::string wanted = off ? "dc-off" : "dc-on";
        while (seen.event != wanted && Steady::now() - start < 20s) {
            while (sd_bus_process(client, nullptr) > 0) {
            }
            sd_bus_wait(client, 50000);
        }
        latencies.push_back(std::chrono::duration<double, std::milli>(seen.at - start).count());
        // A random phase against the poll for the next change.
        std::this_thread::sleep_for(std::chrono::milliseconds(700 * (i + 1) % 4700));
    }
    sd_bus_slot_unref(slot);
    std::printf("DC change to LogLine, each:");
    for (const double ms : latencies) {
        std::printf(" %.0f", ms);
    }
    std::printf(" ms\n");
    std::sort(latencies.begin(), latencies.end());
    std::printf(
        "DC change to LogLine:   min %.0f ms, median %.0f ms, max %.0f ms (%zu changes; "
        "a poll cycle is %.0f ms)\n",
        latencies.front(), latencies[latencies.size() / 2], latencies.back(), latencies.size(),
        kModelMs);

    test::SendControlLine(rig.control, "drain 5");  // something changes every cycle
    test::SendControlLine(rig.control, "dc off");
    std::printf("CPU per cycle, 0 clients subscribed:  %.3f ms\n", CpuPerCycleMs(rig, cycles));

    // Ten viewers, each on its own connection, subscribed as a viewer would be.
    std::atomic<bool> stop{false};
    std::atomic<long> signals{0};
    std::vector<std::thread> viewers;
    for (int i = 0; i < 10; ++i) {
        viewers.emplace_back([&] {
            sd_bus* viewer = Connect(rig.address);
            const auto count = [](sd_bus_message*, void* data, sd_bus_error*) {
                ++*static_cast<std::atomic<long>*>(data);
                return 0;
            };
            sd_bus_match_signal(viewer, nullptr, bus::kService, bus::kPath,
                                "org.freedesktop.DBus.Properties", "PropertiesChanged", count,
                                &signals);
            sd_bus_match_signal(viewer, nullptr, bus::kService, bus::kPath, bus::kInterface,
                                "LogLine", count, &signals);
            while (!stop.load()) {
                while (sd_bus_process(viewer, nullptr) > 0) {
                }
                sd_bus_wait(viewer, 100000);
            }
            sd_bus_flush_close_unref(viewer);
        });
    }
    std::this_thread::sleep_for(1s);
    const double subscribed = CpuPerCycleMs(rig, cycles);
    std::printf("CPU per cycle, 10 clients subscribed: %.3f ms (%ld signals received)\n",
                subscribed, signals.load());
    stop.store(true);
    for (auto& viewer : viewers) {
        viewer.join();
    }
    test::SendControlLine(rig.control, "dc on");

    // A flood of calls and reads from one client while the polls go on.
    std::atomic<long> calls{0};
    stop.store(false);
    std::thread flood([&] {
        sd_bus* flooder = Connect(rig.address);
        while (!stop.load()) {
            sd_bus_message* reply = nullptr;
            sd_bus_call_method(flooder, bus::kService, bus::kPath, bus::kInterface, "VariableTexts",
                               nullptr, &reply, "");
            sd_bus_message_unref(reply);
            reply = nullptr;
            sd_bus_call_method(flooder, bus::kService, bus::kPath,
                               "org.freedesktop.DBus.Properties", "GetAll", nullptr, &reply, "s",
                               bus::kInterface);
            sd_bus_message_unref(reply);
            reply = nullptr;
            sd_bus_call_method(flooder, bus::kService, bus::kPath, bus::kInterface, "LogLines",
                               nullptr, &reply, "");
            sd_bus_message_unref(reply);
            calls += 3;
        }
        sd_bus_flush_close_unref(flooder);
    });
    const auto first = rig.NextPoll();
    const long firstPolls = rig.Polls();
    auto last = first;
    long lastPolls = firstPolls;
    while (last - first < std::chrono::seconds(floodSeconds)) {
        last = rig.NextPoll();
        lastPolls = rig.Polls();
    }
    stop.store(true);
    flood.join();
    const double period =
        std::chrono::duration<double, std::milli>(last - first).count() / (lastPolls - firstPolls);
    const double seconds = std::chrono::duration<double>(last - first).count();
    std::printf("cycle period under a flood of %.0f calls/s: %.0f ms (model %.0f ms, %+.1f %%)\n",
                calls.load() / seconds, period, kModelMs, 100.0 * (period - kModelMs) / kModelMs);
    sd_bus_flush_close_unref(client);
    rig.monitor->Terminate();
    rig.monitor->Wait(10000);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return korvel::GuardedMain("bus_bench", [&] { return Run(argc, argv); });
}
