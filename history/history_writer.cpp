#include "history/history_writer.h"

#include <sqlite3.h>

#include <utility>
#include <vector>

namespace korvel::history {

HistoryWriter::HistoryWriter(Options options, Report report, TimeSource now)
    : m_options(std::move(options)),
      m_report(std::move(report)),
      m_now(std::move(now)),
      m_thread([this] { Run(); }) {}

HistoryWriter::~HistoryWriter() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void HistoryWriter::Add(MinuteRow row) {
    {
        std::lock_guard lock(m_mutex);
        m_rows.push_back(std::move(row));
        KeepBacklogBound();
    }
    m_wake.notify_all();
}

void HistoryWriter::Add(StoredEvent event) {
    {
        std::lock_guard lock(m_mutex);
        // Events are few and say what happened: they stay, minutes give way to them.
        m_events.push_back(std::move(event));
        KeepBacklogBound();
    }
    m_wake.notify_all();
}

void HistoryWriter::KeepBacklogBound() {
    while (m_rows.size() + m_events.size() > m_options.backlog && !m_rows.empty()) {
        m_rows.pop_front();
        ++m_droppedRows;
    }
}

bool HistoryWriter::Flush(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    m_wake.notify_all();
    return m_written.wait_for(lock, limit,
                              [this] { return m_rows.empty() && m_events.empty() && !m_writing; });
}

std::size_t HistoryWriter::Waiting() const {
    std::lock_guard lock(m_mutex);
    return m_rows.size() + m_events.size();
}

void HistoryWriter::Run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        const bool waiting = !m_rows.empty() || !m_events.empty();
        if (m_stopping && (!waiting || m_failing)) {
            break;
        }
        if (!waiting) {
            m_written.notify_all();
            m_wake.wait(lock);
            continue;
        }
        if (m_failing && Steady::now() < m_retryAt && !m_stopping) {
            m_wake.wait_until(lock, m_retryAt);
            continue;
        }
        if (WriteWaiting(lock)) {
            lock.unlock();
            Prune();
            lock.lock();
        }
    }
    // One last try at the end; what still cannot be written is said to be lost.
    if (m_failing && (!m_rows.empty() || !m_events.empty())) {
        m_failing = false;
        if (!WriteWaiting(lock)) {
            const std::size_t lost = m_rows.size() + m_events.size();
            lock.unlock();
            m_report("History database " + m_options.file.string() + ": " + std::to_string(lost) +
                     " entries could not be written before the monitor ended");
            lock.lock();
        }
    }
    m_written.notify_all();
}

bool HistoryWriter::WriteWaiting(std::unique_lock<std::mutex>& lock) {
    std::vector<MinuteRow> rows(std::make_move_iterator(m_rows.begin()),
                                std::make_move_iterator(m_rows.end()));
    std::vector<StoredEvent> events(std::make_move_iterator(m_events.begin()),
                                    std::make_move_iterator(m_events.end()));
    m_rows.clear();
    m_events.clear();
    const std::size_t dropped = std::exchange(m_droppedRows, 0);
    m_writing = true;
    lock.unlock();

    StoreError error;
    const bool written = EnsureOpen() && m_store->Append(rows, events, &error);
    if (!written && m_store) {
        Failed(error);
    }
    if (written && m_failing) {
        m_failing = false;
        m_report("History database " + m_options.file.string() + " written again" +
                 (dropped > 0 ? "; " + std::to_string(dropped) +
                                    " minutes were dropped while it could not be"
                              : std::string()));
    }

    lock.lock();
    m_writing = false;
    if (!written) {
        // Back in front of what came meanwhile, in order; the backlog's bound holds.
        m_rows.insert(m_rows.begin(), std::make_move_iterator(rows.begin()),
                      std::make_move_iterator(rows.end()));
        m_events.insert(m_events.begin(), std::make_move_iterator(events.begin()),
                        std::make_move_iterator(events.end()));
        m_droppedRows += dropped;
        KeepBacklogBound();
        m_retryAt = Steady::now() + m_options.retry;
    }
    m_written.notify_all();
    return written;
}

bool HistoryWriter::EnsureOpen() {
    if (m_store) {
        return true;
    }
    StoreError error;
    m_store = HistoryStore::Open(m_options.file, HistoryStore::Mode::kWrite, &error);
    if (!m_store && (error.code == SQLITE_CORRUPT || error.code == SQLITE_NOTADB)) {
        MoveCorruptFileAside();
        m_store = HistoryStore::Open(m_options.file, HistoryStore::Mode::kWrite, &error);
    }
    if (!m_store) {
        Failed(error);
        return false;
    }
    return true;
}

void HistoryWriter::Failed(const StoreError& error) {
    if (error.code == SQLITE_CORRUPT || error.code == SQLITE_NOTADB) {
        MoveCorruptFileAside();
    }
    // A store that failed is opened afresh next time: its connection may hold a broken
    // transaction or a lock.
    m_store.reset();
    if (!m_failing) {
        m_failing = true;
        m_report("History database " + m_options.file.string() + ": " + error.text +
                 "; monitoring goes on, the history waits in memory and is written when it "
                 "can be (tried again every " +
                 std::to_string(
                     std::chrono::duration_cast<std::chrono::seconds>(m_options.retry).count()) +
                 " s)");
    }
}

void HistoryWriter::MoveCorruptFileAside() {
    m_store.reset();
    const std::string aside = m_options.file.string() + ".corrupt-" + std::to_string(m_now());
    std::error_code ignored;
    std::filesystem::rename(m_options.file, aside, ignored);
    for (const char* suffix : {"-wal", "-shm"}) {
        std::filesystem::rename(m_options.file.string() + suffix, aside + suffix, ignored);
    }
    m_report("History database " + m_options.file.string() + " is damaged: kept as " + aside +
             "; a new one is begun");
}

void HistoryWriter::Prune() {
    const std::time_t now = m_now();
    if (now < m_nextPrune || !m_store) {
        return;
    }
    const std::time_t before = now - m_options.retention.count();
    StoreError error;
    const auto deleted = m_store->PruneStep(before, m_options.pruneStep, &error);
    if (!deleted) {
        Failed(error);
        return;
    }
    // A full step says there is more: the next one follows the next write, or an hour on.
    m_nextPrune = *deleted >= m_options.pruneStep ? now : now + 3600;
}

}  // namespace korvel::history
