#pragma once

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "history/history_store.h"

namespace korvel::history {

// The one writer of the history database, on a thread of its own: the monitor hands over
// rows and events and never waits for the disk. Whatever the database does (missing,
// locked, corrupt, a full or slow disk), the writer says so once, keeps what it was given
// in memory (up to `backlog` entries, the oldest minutes going first) and tries again every
// `retry`; it says so again when writing works once more. A file SQLite calls corrupt is
// moved aside, never deleted, and a new one begun. Entries older than `retention` are
// pruned in small steps, one an hour and more while there is more.
class HistoryWriter {
public:
    struct Options {
        std::filesystem::path file;
        std::chrono::seconds retention{std::chrono::hours(24 * 365)};
        std::chrono::milliseconds retry{std::chrono::minutes(1)};
        std::size_t backlog = 20000;
        int pruneStep = 2000;
    };
    using Report = std::function<void(const std::string&)>;
    using TimeSource = std::function<std::time_t()>;

    HistoryWriter(Options options, Report report, TimeSource now);
    // Writes what waits, once more, then ends.
    ~HistoryWriter();
    HistoryWriter(const HistoryWriter&) = delete;
    HistoryWriter& operator=(const HistoryWriter&) = delete;

    // Any thread; never waits for the disk.
    void Add(MinuteRow row);
    void Add(StoredEvent event);
    // Waits until everything handed over is written, at most `limit`; true when it is.
    bool Flush(std::chrono::milliseconds limit);
    std::size_t Waiting() const;

private:
    using Steady = std::chrono::steady_clock;

    void Run();
    // Under the lock: the oldest minutes go first, events stay.
    void KeepBacklogBound();
    bool WriteWaiting(std::unique_lock<std::mutex>& lock);
    bool EnsureOpen();
    void Failed(const StoreError& error);
    void MoveCorruptFileAside();
    void Prune();

    const Options m_options;
    const Report m_report;
    const TimeSource m_now;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_written;
    std::deque<MinuteRow> m_rows;
    std::deque<StoredEvent> m_events;
    std::size_t m_droppedRows = 0;  // pushed out while the database could not be written
    bool m_writing = false;
    bool m_stopping = false;

    // The writer thread's own.
    std::optional<HistoryStore> m_store;
    bool m_failing = false;
    Steady::time_point m_retryAt{};
    std::time_t m_nextPrune = 0;
    std::thread m_thread;
};

}  // namespace korvel::history
