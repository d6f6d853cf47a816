#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "history/minute_row.h"

struct sqlite3;
struct sqlite3_stmt;

namespace korvel::history {

// A line of the event log as the history keeps it.
struct StoredEvent {
    std::time_t time = 0;
    std::string kind{};  // the event's name: dc-off, pack-low, ...
    std::string pack{};  // A, B or empty
    int mark = 0;        // 0 notice, 1 warning
    std::string text{};
    int era = 0;  // as MinuteRow's

    friend bool operator==(const StoredEvent&, const StoredEvent&) = default;
};

// A pack's gauge as a minute of the history kept it.
struct GaugePoint {
    std::time_t time = 0;
    int fullCharge = 0;  // mAh
    int health = 0;      // tenths of a percent
    int cycles = 0;      // hundredths

    friend bool operator==(const GaugePoint&, const GaugePoint&) = default;
};

// A step of the wall clock: at `time` (on the new clock) it had moved `shift` seconds more
// than time had passed (negative: set back). It begins era `era`; the rows of earlier eras
// are `shift` seconds off the new clock, which pruning allows for.
struct ClockStep {
    int era = 0;
    std::time_t time = 0;
    std::time_t shift = 0;

    friend bool operator==(const ClockStep&, const ClockStep&) = default;
};

// Both clocks as the writer read them at a write: the next run in the same boot knows
// where the wall clock should be and so whether it was set while nothing ran.
struct ClockReading {
    std::string bootId{};
    std::chrono::nanoseconds boot{};
    std::time_t wall = 0;

    friend bool operator==(const ClockReading&, const ClockReading&) = default;
};

// Why a step failed: SQLite's primary result code and its message.
struct StoreError {
    int code = 0;
    std::string text{};
};

// The history database, an SQLite file in WAL mode: table `minutes`, one row a minute with
// the minute's start, table `events`, every log line with its time, and table
// `clock_steps`. Rows are read in the order they were written, which a step of the wall
// clock cannot change, and never replace one another. Opened for writing by the monitor
// alone (commits reach the disk before they return, so a crash or a power cut loses
// nothing committed), or read-only by any number of readers while it writes.
class HistoryStore {
public:
    // kServe reads as kRead does, for a server that reads a page at a time.
    enum class Mode { kWrite, kRead, kServe };

    static std::optional<HistoryStore> Open(const std::filesystem::path& file, Mode mode,
                                            StoreError* error);

    // In one transaction, with the clocks' reading if given.
    bool Append(const std::vector<MinuteRow>& rows, const std::vector<StoredEvent>& events,
                const std::vector<ClockStep>& steps, StoreError* error,
                const ClockReading* clocks = nullptr);
    // The reading of the last write that gave one.
    std::optional<ClockReading> LastClocks(StoreError* error) const;
    // The era the newest rows belong to (0 in a new database).
    std::optional<int> LastEra(StoreError* error) const;
    // The wall time of the newest row or event written, if any.
    std::optional<std::time_t> NewestTime(StoreError* error) const;
    // Deletes at most `limit` minutes and `limit` events older than `retention` at `now` (a
    // time of era `era`), each era's rows moved by the steps of the clock since, in one
    // transaction; how many went, or nothing on failure.
    std::optional<int> PruneStep(std::time_t now, int era, std::chrono::seconds retention,
                                 int limit, StoreError* error);
    // Moves what the write-ahead log holds into the file and empties the log: before the
    // file is let go of, so that a log left behind holds nothing a new file could take in.
    bool Checkpoint(StoreError* error);
    // The pages holding data, in bytes (the file keeps its freed pages for reuse).
    std::optional<std::uint64_t> UsedBytes(StoreError* error) const;
    // Deletes the `limit` oldest events, or while there are none the `limit` oldest minutes;
    // how many went.
    std::optional<int> DropOldest(int limit, StoreError* error);

    // In the order written, those from `since` up to (not including) `until`.
    bool Minutes(std::time_t since, std::time_t until,
                 const std::function<void(const MinuteRow&)>& each, StoreError* error) const;
    bool Events(std::time_t since, std::time_t until,
                const std::function<void(const StoredEvent&)>& each, StoreError* error) const;
    bool Steps(const std::function<void(const ClockStep&)>& each, StoreError* error) const;
    // Pack `pack`'s gauge from `since` up to `until`, a point a day (UTC): the last minute of
    // the day that had it, oldest first. Enough for its ageing over a year at one read.
    bool GaugeTrend(int pack, std::time_t since, std::time_t until,
                    const std::function<void(const GaugePoint&)>& each, StoreError* error) const;

    // The rows of a range, measured once so that it can be read a page at a time: how
    // many, and the keys (in the order written) of the first and the last.
    struct Span {
        std::time_t since = 0;
        std::time_t until = 0;
        std::int64_t rows = 0;
        std::int64_t first = 0;
        std::int64_t last = -1;
    };
    std::optional<Span> Measure(bool events, std::time_t since, std::time_t until,
                                StoreError* error) const;
    struct PageRow {
        std::function<void(const MinuteRow&)> minute;
        std::function<void(const StoredEvent&)> event;
    };
    // How many of the span's rows are still there, counted on the index on time (pruning
    // may have taken some since it was measured).
    std::optional<std::int64_t> Held(bool events, const Span& span, StoreError* error) const;
    // At most `limit` of the span's rows from key `from` on, in the order written, each
    // its own short read: a reader however slow holds no transaction open. The key to go on
    // from, past `span.last` once every row was read.
    std::optional<std::int64_t> Page(bool events, const Span& span, std::int64_t from, int limit,
                                     const PageRow& each, StoreError* error) const;

private:
    struct Closer {
        void operator()(sqlite3* db) const;
    };
    explicit HistoryStore(sqlite3* db) : m_db(db) {}
    bool Execute(const char* sql, StoreError* error) const;
    // Each row of `sql`, whose two parameters are `since` and `until`.
    bool EachRow(const std::string& sql, std::time_t since, std::time_t until,
                 const std::function<void(sqlite3_stmt*)>& each, StoreError* error) const;
    bool Migrate(StoreError* error);
    std::optional<std::int64_t> Number(const char* sql, StoreError* error) const;
    std::string Columns(bool events) const;
    const char* Key(bool events) const;

    std::unique_ptr<sqlite3, Closer> m_db;
    int m_version = 0;
};

}  // namespace korvel::history
