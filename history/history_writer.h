#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "history/history_store.h"

namespace korvel::history {

// The one writer of the history database, on a thread of its own: the monitor hands over
// rows, events and steps of the clock and never waits for the disk. Whatever the database
// does (missing, locked, corrupt, a full or slow disk), the writer says so once, keeps
// what it was given in memory (up to `backlog` entries: the oldest minutes go first, then
// the oldest events another like them follows, merged into a count said when writing works
// again) and tries again every `retry`. A file SQLite calls corrupt is moved aside, never
// deleted, and a new one begun; a file deleted, moved or replaced under it is noticed at
// the next write (at least once a minute) and a new one begun at the path. Entries older
// than `retention` are pruned in small steps, one every `pruneEvery` and more while there
// is more, and the oldest go while the data passes `maxBytes`.
//
// Rows, events and steps carry the era of this run's clock (0 until its first step); the
// writer numbers them on from the database's own eras.
class HistoryWriter {
public:
    struct Options {
        std::filesystem::path file;
        std::chrono::seconds retention{std::chrono::hours(24 * 365)};
        std::chrono::milliseconds retry{std::chrono::minutes(1)};
        std::size_t backlog = 20000;
        int pruneStep = 2000;
        std::chrono::seconds pruneEvery{std::chrono::hours(1)};  // of the entries' time
        std::uint64_t maxBytes = kDefaultMaxBytes;
        // The boot clock and this boot's id, if known: with them a run started in the boot
        // of the last write can tell a wall clock set while nothing ran.
        std::function<std::chrono::nanoseconds()> boot{};
        std::string bootId{};
    };
    static constexpr std::uint64_t kDefaultMaxBytes = 128ull << 20;
    using Report = std::function<void(const std::string&)>;
    using TimeSource = std::function<std::time_t()>;

    HistoryWriter(Options options, Report report, TimeSource now);
    // Writes what waits, once more, then ends.
    ~HistoryWriter();
    HistoryWriter(const HistoryWriter&) = delete;
    HistoryWriter& operator=(const HistoryWriter&) = delete;

    // Any thread; never waits for the disk.
    // Any thread: new bounds, from the next pruning on (a reloaded configuration).
    void SetBounds(std::chrono::seconds retention, std::uint64_t maxBytes);
    void Add(MinuteRow row);
    void Add(StoredEvent event);
    void Add(ClockStep step);
    // Waits until everything handed over is written, at most `limit`; true when it is.
    bool Flush(std::chrono::milliseconds limit);
    std::size_t Waiting() const;

private:
    using Steady = std::chrono::steady_clock;
    struct FileId {
        dev_t device = 0;
        ino_t inode = 0;
        friend bool operator==(const FileId&, const FileId&) = default;
    };
    struct Stamp {
        int era = 0;
        std::time_t time = 0;
    };
    struct Merged {
        std::map<std::string, std::size_t> kinds;  // event name: how many
        std::time_t first = 0;
        std::time_t last = 0;
    };

    void Run();
    // Under the lock.
    void KeepBacklogBound();
    void MergeOldestRepeatedEvent();
    bool WriteWaiting(std::unique_lock<std::mutex>& lock);
    // Writer thread: into the file, opened or begun anew as needed.
    bool Write(const std::vector<MinuteRow>& rows, const std::vector<StoredEvent>& events,
               const std::vector<ClockStep>& steps);
    // `oldest`: the oldest entry waiting, if any.
    bool EnsureOpen(const std::optional<Stamp>& oldest = std::nullopt);
    // A new file at the path (a first open, or one deleted or replaced): its eras, and
    // whether the clock (as `oldest` read it) is behind its newest entry.
    bool Adopt(const FileId& id, const Stamp& oldest);
    // Whether the file open is still the one at the path; says so once when it is not.
    bool StillThere();
    void ReportStep(const ClockStep& step);
    std::optional<ClockReading> Clocks() const;
    void Failed(const StoreError& error);
    void MoveCorruptFileAside();
    void Prune();
    std::string Name() const { return "History database " + m_options.file.string(); }

    const Options m_options;
    // The bounds as last set: m_options' at first.
    std::atomic<std::int64_t> m_retentionSeconds;
    std::atomic<std::uint64_t> m_maxBytes;
    const Report m_report;
    const TimeSource m_now;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_written;
    std::deque<MinuteRow> m_rows;
    std::deque<StoredEvent> m_events;
    std::deque<ClockStep> m_steps;
    std::size_t m_droppedRows = 0;  // pushed out while the database could not be written
    Merged m_merged;                // events merged meanwhile
    bool m_writing = false;
    bool m_stopping = false;

    // The writer thread's own.
    std::optional<HistoryStore> m_store;
    std::optional<FileId> m_fileId;             // the file m_store has open
    std::optional<ClockReading> m_startClocks;  // at the start, until the first file is adopted
    int m_eraBase = 0;                          // this run's era 0 in the file's numbering
    int m_stepsSaid = 0;                        // this run's steps said so far
    bool m_sizeSaid = false;
    bool m_failing = false;
    Steady::time_point m_retryAt{};
    std::time_t m_nextPrune = 0;  // on the clock of era m_pruneEra
    int m_pruneEra = -1;
    std::time_t m_newest = 0;  // the newest entry written, and its era: pruning's now
    int m_newestEra = 0;
    std::thread m_thread;
};

}  // namespace korvel::history
