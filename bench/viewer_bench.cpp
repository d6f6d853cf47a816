// The tray program as a viewer of korvel-monitord, on a private system bus against korvel-sim
// on a pseudo-terminal. Prints
//   - the latency from a DC change at the simulator to the viewer's STATUS page showing it,
//     beside the service's own announcement of it on the bus (PropertiesChanged naming
//     Display) in the same run: the poll cycle (about 5 s) bounds both, the difference is
//     the viewer's own;
//   - a viewer's CPU time and resident memory over an idle stretch, beside those of the
//     tray program watching a module itself (korvel-sim's, as the service's), both as users
//     run them (release build, no debug traces), on Qt's offscreen platform.
//
//   viewer_bench [CHANGES] [IDLE_SECONDS]   (defaults 8 and 120)

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/viewer_front.h"
#include "bus/bus_names.h"
#include "monitor/control_ids.h"
#include "pages/status_page.h"
#include "platform/guarded_main.h"
#include "tests/support/child_process.h"
#include "tests/support/control_client.h"
#include "tests/support/private_bus.h"
#include "tests/support/sim_on_port_one.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;
namespace test = korvel::test;
namespace bus = korvel::bus;

double Ms(Steady::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// A process's CPU time so far (all its threads) and its resident memory now.
struct Usage {
    double cpuMs = 0;
    long rssKb = 0;
};

Usage UsageOf(pid_t pid) {
    Usage usage;
    // The process's user and system time in clock ticks (10 ms): unlike the threads' own
    // counts it keeps the time of threads that have ended.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::vector<std::string> values{"pid", "comm"};
    for (std::string field; fields >> field;) {
        values.push_back(field);
    }
    if (values.size() > 15) {
        usage.cpuMs =
            1000.0 *
            static_cast<double>(std::atol(values[13].c_str()) + std::atol(values[14].c_str())) /
            static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            usage.rssKb = std::atol(line.c_str() + 6);
        }
    }
    return usage;
}

// CPU per minute and resident memory of `pid` over `seconds`, after a minute's warm-up.
Usage IdleUsage(pid_t pid, int seconds) {
    std::this_thread::sleep_for(20s);
    const Usage before = UsageOf(pid);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const Usage after = UsageOf(pid);
    return {(after.cpuMs - before.cpuMs) * 60.0 / seconds, after.rssKb};
}

int Run(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int changes = argc > 1 ? std::atoi(argv[1]) : 8;
    const int idleSeconds = argc > 2 ? std::atoi(argv[2]) : 120;
    test::TempDir dir;
    test::PrivateBus systemBus(dir.Path());
    test::SimOnPortOne sim(KORVEL_SIM_BIN, dir.Path());
    if (systemBus.Address().empty() || !sim.Started()) {
        std::fprintf(stderr, "viewer_bench: no private bus or simulator\n");
        return 1;
    }
    test::ChildProcess service(
        {KORVEL_MONITORD_BIN, "--dry-run-poweroff", "--port-dir", sim.Ports().string()},
        {"KORVEL_STATE_DIR=" + (dir.Path() / "state").string(),
         "XDG_RUNTIME_DIR=" + dir.Path().string(),
         "DBUS_SYSTEM_BUS_ADDRESS=" + systemBus.Address()});

    bus::BusConnection::Opened connection = bus::BusConnection::OpenAddress(systemBus.Address());
    if (!connection) {
        std::fprintf(stderr, "viewer_bench: %s\n", connection.Error().Describe().c_str());
        return 1;
    }
    korvel::ViewerFront viewer(std::move(*connection));
    korvel::CStatusPage* status = nullptr;
    for (korvel::SheetPage* page : viewer.Sheet().Pages()) {
        status = status != nullptr ? status : dynamic_cast<korvel::CStatusPage*>(page);
    }
    // The service's own announcements, on a connection of the bench's.
    sd_bus* client = test::ConnectTo(systemBus.Address());
    Steady::time_point announced{};
    sd_bus_slot* slot = nullptr;
    sd_bus_match_signal(
        client, &slot, bus::kService, bus::kPath, "org.freedesktop.DBus.Properties",
        "PropertiesChanged",
        [](sd_bus_message* m, void* data, sd_bus_error*) {
            const auto names = test::ChangedProperties(m);
            if (std::find(names.begin(), names.end(), "Display") != names.end()) {
                *static_cast<Steady::time_point*>(data) = Steady::now();
            }
            return 0;
        },
        &announced);
    const auto pump = [&] {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        while (sd_bus_process(client, nullptr) > 0) {
        }
        std::this_thread::sleep_for(1ms);
    };
    const auto lit = [&](int id) {
        return status->ShownPicture(id) == korvel::StatusIndicators::kLit;
    };
    const auto start = Steady::now();
    while (!lit(korvel::control::status::kDcYes) && Steady::now() - start < 60s) {
        pump();
    }

    std::vector<double> toPage;
    std::vector<double> afterBus;
    for (int i = 0; i < changes; ++i) {
        const bool off = i % 2 == 0;
        const int shows = off ? korvel::control::status::kDcNo : korvel::control::status::kDcYes;
        announced = {};
        const auto changed = Steady::now();
        test::SendControlLine(sim.Control(), off ? "dc off" : "dc on");
        Steady::time_point page{};
        while (Steady::now() - changed < 20s &&
               (page == Steady::time_point{} || announced == Steady::time_point{})) {
            pump();
            if (page == Steady::time_point{} && lit(shows)) {
                page = Steady::now();
            }
        }
        toPage.push_back(Ms(page - changed));
        afterBus.push_back(Ms(page - announced));
        // Another phase against the poll for the next change.
        const auto pause = Steady::now();
        while (Steady::now() - pause < std::chrono::milliseconds(700 * (i + 1) % 4700)) {
            pump();
        }
    }
    sd_bus_slot_unref(slot);
    sd_bus_flush_close_unref(client);
    std::printf("DC change to the viewer's page, each:");
    for (const double ms : toPage) {
        std::printf(" %.0f", ms);
    }
    std::printf(" ms\n");
    std::printf("the page after the service's announcement, each:");
    for (const double ms : afterBus) {
        std::printf(" %.1f", ms);
    }
    std::printf(" ms\n");
    std::sort(toPage.begin(), toPage.end());
    std::sort(afterBus.begin(), afterBus.end());
    std::printf(
        "DC change to the viewer's page: min %.0f, median %.0f, max %.0f ms; of which after the "
        "service announced it: median %.1f, max %.1f ms (%d changes)\n",
        toPage.front(), toPage[toPage.size() / 2], toPage.back(), afterBus[afterBus.size() / 2],
        afterBus.back(), changes);

    // A viewer and the tray program on its own, each as users run it, side by side.
    const auto own = dir.Path() / "standalone";
    const auto viewerRun = dir.Path() / "viewer-run";
    std::filesystem::create_directories(own / "run");
    std::filesystem::create_directories(viewerRun);
    test::ChildProcess viewerProcess(
        {KORVEL_MONITOR_BIN},
        {"QT_QPA_PLATFORM=offscreen", "KORVEL_JOURNAL=off", "XDG_RUNTIME_DIR=" + viewerRun.string(),
         "DBUS_SYSTEM_BUS_ADDRESS=" + systemBus.Address()});
    // Its own simulator, in a process of its own as the service's is.
    test::SimOnPortOne ownSim(KORVEL_SIM_BIN, own);
    test::ChildProcess standalone(
        {KORVEL_MONITOR_BIN, "--dry-run-poweroff", "--port-dir", ownSim.Ports().string()},
        {"QT_QPA_PLATFORM=offscreen", "KORVEL_JOURNAL=off",
         "XDG_RUNTIME_DIR=" + (own / "run").string(),
         "KORVEL_STATE_DIR=" + (own / "state").string()});
    Usage viewerUsage;
    Usage standaloneUsage;
    std::thread measureViewer([&] { viewerUsage = IdleUsage(viewerProcess.Pid(), idleSeconds); });
    standaloneUsage = IdleUsage(standalone.Pid(), idleSeconds);
    measureViewer.join();
    std::printf("idle over %d s, CPU per minute and resident memory:\n", idleSeconds);
    std::printf("  viewer of the service:           %7.1f ms/min  %6ld kB\n", viewerUsage.cpuMs,
                viewerUsage.rssKb);
    std::printf("  tray program on its own:         %7.1f ms/min  %6ld kB\n", standaloneUsage.cpuMs,
                standaloneUsage.rssKb);
    viewerProcess.Terminate();
    standalone.Terminate();
    service.Terminate();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return korvel::GuardedMain("viewer_bench", [&] { return Run(argc, argv); });
}
