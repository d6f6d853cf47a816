// A year and a month of synthetic history written through the monitor's own writer (one
// row a minute, a power cut every third day with its event lines), pruned to a year as the
// monitor prunes it, then read back as korvel-status reads it. Prints the figures: rows,
// file size, write and prune time, and the time of the year's queries, beside the bound.
//
//   history_year [DAYS]   (default 395: a year and a month, so a month is pruned)

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "app/front_options.h"
#include "app/history_command.h"
#include "history/history_store.h"
#include "history/history_writer.h"
#include "platform/guarded_main.h"

namespace {

using Clock = std::chrono::steady_clock;
using korvel::history::MinuteRow;
using korvel::history::StoredEvent;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// A minute of a pack that charges to full and, in a cut, loses a point every four minutes.
MinuteRow Minute(std::time_t t, bool dc, int capacity) {
    MinuteRow row{.minute = t, .dcInput = dc};
    for (int i = 0; i < 2; ++i) {
        row.packs[i] = {.present = true,
                        .capacity = capacity - i,
                        .capacityMin = capacity - i,
                        .capacityMax = capacity - i + (dc ? 0 : 1),
                        .voltage = 10000 + 22 * capacity,
                        .voltageMin = 10000 + 22 * capacity - 5,
                        .voltageMax = 10000 + 22 * capacity + 5,
                        .current = dc ? (capacity < 100 ? 800 : 0) : -1500,
                        .temperature = 250 + capacity / 10,
                        .remaining = dc ? 0 : capacity * 4};
    }
    return row;
}

int Main(int argc, char** argv) {
    const int days = argc > 1 ? std::atoi(argv[1]) : 395;
    const auto dir = std::filesystem::temp_directory_path() /
                     ("korvel-history-year-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto file = dir / "history.db";
    const std::time_t start = 1766000000 - 1766000000 % 86400;
    std::time_t now = start;
    long rows = 0;
    long events = 0;
    const auto writeStart = Clock::now();
    {
        korvel::history::HistoryWriter writer(
            {.file = file},
            [](const std::string& text) { std::printf("report: %s\n", text.c_str()); },
            [&now] { return now; });
        int capacity = 100;
        for (int day = 0; day < days; ++day) {
            for (int minute = 0; minute < 1440; ++minute) {
                now = start + (static_cast<std::time_t>(day) * 1440 + minute) * 60;
                // Every third day DC input is off from 02:00 for 40 minutes.
                const bool cut = day % 3 == 0 && minute >= 120 && minute < 160;
                if (cut && minute == 120) {
                    writer.Add(StoredEvent{
                        .time = now, .kind = "dc-off", .mark = 1, .text = "DC Input Off"});
                    ++events;
                }
                if (!cut && day % 3 == 0 && minute == 160) {
                    writer.Add(StoredEvent{.time = now,
                                           .kind = "dc-on",
                                           .text =
                                               "DC Input On after 40 min 0 s; A 100 % \u2192 90 %, "
                                               "B 99 % \u2192 89 %"});
                    ++events;
                }
                capacity = cut ? capacity - (minute % 4 == 0 ? 1 : 0) : std::min(100, capacity + 1);
                writer.Add(Minute(now, !cut, capacity));
                ++rows;
            }
            writer.Flush(std::chrono::minutes(1));
        }
    }
    const auto written = Clock::now() - writeStart;

    korvel::history::StoreError error;
    const auto store = korvel::history::HistoryStore::Open(
        file, korvel::history::HistoryStore::Mode::kRead, &error);
    long kept = 0;
    const auto queryStart = Clock::now();
    store->Minutes(
        0, now + 60, [&kept](const MinuteRow&) { ++kept; }, &error);
    const auto queried = Clock::now() - queryStart;

    // korvel-status --history --since 400d --csv, and --events, to /dev/null.
    std::FILE* null = std::fopen("/dev/null", "w");
    korvel::FrontOptions csv;
    csv.history = true;
    csv.csv = true;
    csv.since = "400d";
    const auto csvStart = Clock::now();
    korvel::HistoryCommand::Run(csv, file, now, null, stderr);
    const auto csvTime = Clock::now() - csvStart;
    korvel::FrontOptions eventsOnly;
    eventsOnly.events = true;
    const auto eventsStart = Clock::now();
    korvel::HistoryCommand::Run(eventsOnly, file, now, null, stderr);
    const auto eventsTime = Clock::now() - eventsStart;
    std::fclose(null);

    // The reference, in the same run: SQLite's own shell printing the same rows as CSV.
    double shellTime = -1;
    if (std::filesystem::exists("/usr/bin/sqlite3")) {
        const std::string command = "/usr/bin/sqlite3 -csv -header " + file.string() +
                                    " 'SELECT * FROM minutes ORDER BY t' > /dev/null";
        const auto shellStart = Clock::now();
        if (std::system(command.c_str()) == 0) {
            shellTime = Seconds(Clock::now() - shellStart);
        }
    }

    std::uintmax_t size = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        size += entry.file_size();
    }
    std::printf(
        "written: %ld minutes and %ld events over %d days in %.1f s (one transaction a day)\n",
        rows, events, days, Seconds(written));
    std::printf("kept after pruning to 365 days: %ld minutes (a year is 525600)\n", kept);
    std::printf("database on disk: %.1f MB (bound: some tens of MB)\n",
                static_cast<double>(size) / 1e6);
    std::printf(
        "reading a year of minutes: %.3f s; korvel-status --history --since 400d --csv: "
        "%.3f s; --events: %.3f s (bound: well under a second)\n",
        Seconds(queried), Seconds(csvTime), Seconds(eventsTime));
    if (shellTime >= 0) {
        std::printf("reference: sqlite3 -csv printing the same minutes, times as numbers: %.3f s\n",
                    shellTime);
    }
    std::filesystem::remove_all(dir);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return korvel::GuardedMain("history_year", [&] { return Main(argc, argv); });
}
