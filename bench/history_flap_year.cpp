// A year of a flapping cable: DC input changes every cycle (one cycle every 5 s), day and
// night, through the monitor's log and history as the monitor wires them (the log, its
// listener the history recorder, the writer on its thread, with the default bounds) on a
// virtual wall and boot clock. Every month it prints the resident memory; at the end the
// database's size and what it still holds, beside the bounds (10 000 log lines in memory,
// --history-max-mb 128). The serial exchanges hold no state that grows, and are left out.
//
//   history_flap_year [DAYS]   (default 365)

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "history/history_recorder.h"
#include "history/history_store.h"
#include "history/history_writer.h"
#include "history/time_spec.h"
#include "monitor/sys_log.h"
#include "platform/guarded_main.h"

namespace {

using korvel::history::HistoryStore;
using korvel::history::StoredEvent;

long ResidentKb(const char* field = "VmRSS:") {
    std::ifstream status("/proc/self/status");
    std::string name;
    long value = 0;
    while (status >> name) {
        if (name == field) {
            status >> value;
            return value;
        }
        status.ignore(1 << 12, '\n');
    }
    return -1;
}

int Main(int argc, char** argv) {
    const int days = argc > 1 ? std::atoi(argv[1]) : 365;
    const auto dir = std::filesystem::temp_directory_path() /
                     ("korvel-history-flap-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto file = dir / "history.db";
    const std::time_t start = 1766000000 - 1766000000 % 86400;
    std::time_t wall = start;
    std::chrono::nanoseconds boot = std::chrono::hours(1);
    long cycles = 0;
    const auto began = std::chrono::steady_clock::now();
    {
        korvel::CSysLog log([&wall] { return wall; });
        korvel::history::HistoryWriter writer(
            {.file = file},
            [](const std::string& text) { std::printf("report: %s\n", text.c_str()); },
            [&wall] { return wall; });
        korvel::history::HistoryRecorder recorder(
            writer, [&wall] { return wall; }, [&boot] { return boot; });
        log.AddListener([&recorder](const korvel::LogEvent& event) { recorder.OnEvent(event); });

        korvel::ModuleStatus status;
        status.answering = true;
        for (int i = 0; i < 2; ++i) {
            status.snapshot.present[i] = true;
            status.snapshot.values[i].capacity = 100;
            status.snapshot.values[i].voltage = 12600;
        }
        std::printf("%-10s %12s %14s\n", "day", "RSS (kB)", "log lines kept");
        for (int day = 0; day < days; ++day) {
            for (int cycle = 0; cycle < 86400 / 5; ++cycle, ++cycles) {
                wall += 5;
                boot += std::chrono::seconds(5);
                const bool dc = cycle % 2 == 1;
                status.snapshot.dcInput = dc;
                recorder.OnStatus(status);
                if (dc) {
                    log.Write({.kind = korvel::EventKind::kDcOn,
                               .text = "DC Input On after 5 s; A 100 % \u2192 100 %, B 100 % "
                                       "\u2192 100 %"});
                } else {
                    log.Write({.kind = korvel::EventKind::kDcOff,
                               .text = "DC Input Off",
                               .mark = korvel::CSysLog::kWarning});
                }
                // The writer keeps up with a line every 5 s; here it is given an hour at a
                // time, which it writes as it would have.
                if (cycle % 720 == 719) {
                    writer.Flush(std::chrono::minutes(1));
                }
            }
            if (day % 30 == 0 || day == days - 1) {
                std::printf("%-10d %12ld %14zu\n", day + 1, ResidentKb(), log.History().size());
                std::fflush(stdout);
            }
        }
        writer.Flush(std::chrono::minutes(1));
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    // Before the file is read back: a reader maps it, and its pages would count.
    const long peak = ResidentKb("VmHWM:");

    std::uintmax_t size = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        size += entry.file_size();
    }
    korvel::history::StoreError error;
    const auto store = HistoryStore::Open(file, HistoryStore::Mode::kRead, &error);
    long minutes = 0;
    long events = 0;
    std::time_t oldestEvent = 0;
    if (store) {
        store->Minutes(
            0, wall + 60, [&minutes](const korvel::history::MinuteRow&) { ++minutes; }, &error);
        store->Events(
            0, wall + 60,
            [&](const StoredEvent& e) {
                if (events++ == 0) {
                    oldestEvent = e.time;
                }
            },
            &error);
    }
    std::printf("%ld cycles (%d days) in %.0f s; peak RSS %ld kB\n", cycles, days, seconds, peak);
    std::printf("database on disk: %.1f MB (bound: --history-max-mb 128, 134.2 MB)\n",
                static_cast<double>(size) / 1e6);
    std::printf("it holds %ld minutes (all %ld) and %ld events, the oldest from %s (day %ld)\n",
                minutes, cycles / 12, events, korvel::history::TimeSpec::Iso(oldestEvent).c_str(),
                (oldestEvent - start) / 86400 + 1);
    std::filesystem::remove_all(dir);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return korvel::GuardedMain("history_flap_year", [&] { return Main(argc, argv); });
}
