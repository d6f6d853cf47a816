// A storm of events against an event hook that hangs: what handing an event to the hook
// costs the writer of a log line, and whether memory grows with the storm. Beside it, in
// the same run, the cost of writing a log line with no hook at all.
//
//   hook_storm [EVENTS]   (default 1000000)

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hooks/event_hooks.h"
#include "monitor/sys_log.h"
#include "platform/guarded_main.h"

namespace {

using Clock = std::chrono::steady_clock;
using korvel::EventKind;
using korvel::LogEvent;

long ResidentKb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return -1;
}

struct Spread {
    double p50, p99, max;
};

Spread Of(std::vector<double>& ns) {
    std::sort(ns.begin(), ns.end());
    return {ns[ns.size() / 2], ns[ns.size() * 99 / 100], ns.back()};
}

LogEvent Event(int i) {
    LogEvent e{.kind = i % 2 == 0 ? EventKind::kDcOff : EventKind::kDcOn,
               .text = i % 2 == 0 ? "DC Input Off" : "DC Input On",
               .mark = 1};
    e.readings.dcInput = i % 2 != 0;
    e.readings.capacity = {87, 91};
    e.time = 1797429900 + i;
    return e;
}

int Main(int argc, char** argv) {
    const int events = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const auto dir = std::filesystem::temp_directory_path() /
                     ("korvel-hook-storm-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto hook = dir / "hook";
    std::ofstream(hook) << "#!/bin/sh\nexec sleep 600\n";
    std::filesystem::permissions(hook, std::filesystem::perms::owner_all);

    // The reference: a log line with nobody listening (its history kept short).
    std::vector<double> plain;
    {
        korvel::CSysLog log([] { return std::time_t{1797429900}; });
        for (int i = 0; i < 100000; ++i) {
            if (i % 1000 == 0) {
                log.ClearHistory();
            }
            const auto start = Clock::now();
            log.Write(Event(i));
            plain.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count());
        }
    }

    korvel::CSysLog reports;  // the runner's reports: a few drop lines, nothing else
    // Allocated and touched before the first reading, so it is not counted as growth.
    std::vector<double> handed(static_cast<std::size_t>(events), 0.0);
    long before = 0;
    long at10k = 0;
    {
        korvel::hooks::EventHooks hooks(hook.string(), {}, reports);
        before = ResidentKb();
        for (int i = 0; i < events; ++i) {
            const LogEvent e = Event(i);
            const auto start = Clock::now();
            hooks.OnEvent(e);
            handed[static_cast<std::size_t>(i)] =
                std::chrono::duration<double, std::nano>(Clock::now() - start).count();
            if (i + 1 == 10000) {
                at10k = ResidentKb();
            }
        }
        const long after = ResidentKb();
        const auto& runner = hooks.Runner();
        std::printf("events handed to a hanging hook: %d; running %d, waiting %zu\n", events,
                    runner.Running(), runner.Waiting());
        std::printf("resident memory: %ld kB before, %ld kB after 10000 events, %ld kB after %d\n",
                    before, at10k, after, events);
    }
    const Spread p = Of(plain);
    const Spread h = Of(handed);
    std::printf("writing a log line, no hook:    p50 %.0f ns, p99 %.0f ns, max %.0f ns\n", p.p50,
                p.p99, p.max);
    std::printf("handing an event to the hook:   p50 %.0f ns, p99 %.0f ns, max %.0f ns\n", h.p50,
                h.p99, h.max);
    std::printf("drop reports written: %zu\n", reports.History().size());
    std::filesystem::remove_all(dir);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return korvel::GuardedMain("hook_storm", [&] { return Main(argc, argv); });
}
