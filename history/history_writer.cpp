/*
 * Takes history entries from any thread into queues guarded by m_mutex and writes them to SQLite
 * on one thread of its own. Add wakes Run, which has WriteWaiting move the queues out, release the
 * lock and hand the batch to Write; a failed batch returns to the front of the queues and waits
 * for the retry time. Write opens or re-adopts the file before it numbers eras, because Adopt
 * decides m_eraBase. Prune follows a write that worked. The store, the file's identity and the
 * failure flag belong to the writer thread and are used without the lock.
 */
#include "history/history_writer.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <unordered_map>
#include <utility>
#include <vector>

#include "history/clock_step_detector.h"
#include "history/time_spec.h"
#include "platform/thread_name.h"

namespace korvel::history {
namespace {

// A clock further off than this was set while nothing ran (the same bound as a run's own
// steps).
constexpr std::time_t kBehindTolerance = ClockStepDetector::kTolerance;

// Gives the two largest units and cuts off the rest: 5400 gives "1 h 30 min", 90061 gives "1 d 1
// h". The sign is dropped, so callers say "back" or "forward" themselves.
std::string Span(std::time_t seconds) {
    const std::time_t s = seconds < 0 ? -seconds : seconds;
    if (s >= 86400) {
        return std::to_string(s / 86400) + " d " + std::to_string(s / 3600 % 24) + " h";
    }
    if (s >= 3600) {
        return std::to_string(s / 3600) + " h " + std::to_string(s / 60 % 60) + " min";
    }
    return std::to_string(s / 60) + " min " + std::to_string(s % 60) + " s";
}

std::string MergedText(const std::map<std::string, std::size_t>& kinds) {
    std::string text;
    for (const auto& [kind, count] : kinds) {
        text += (text.empty() ? "" : ", ") + kind + " " + std::to_string(count);
    }
    return text;
}

}  // namespace

// The order of the members matters: Clocks() reads m_options and m_now, so both are declared
// before m_startClocks, and m_thread comes last because Run may use every other member at once.
HistoryWriter::HistoryWriter(Options options, Report report, TimeSource now)
    : m_options(std::move(options)),
      m_retentionSeconds(m_options.retention.count()),
      m_maxBytes(m_options.maxBytes),
      m_report(std::move(report)),
      m_now(std::move(now)),
      m_startClocks(Clocks()),
      m_thread([this] {
          NameThisThread("korvel-history");
          Run();
      }) {}

std::optional<ClockReading> HistoryWriter::Clocks() const {
    if (!m_options.boot || m_options.bootId.empty()) {
        return std::nullopt;
    }
    return ClockReading{.bootId = m_options.bootId, .boot = m_options.boot(), .wall = m_now()};
}

HistoryWriter::~HistoryWriter() {
    {
        // Set under the lock, so that the writer cannot check the flag, miss the change and then
        // sleep through the notification.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    // Blocks for as long as the last write takes; the members must outlive the thread.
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
        m_events.push_back(std::move(event));
        KeepBacklogBound();
    }
    m_wake.notify_all();
}

// Steps stand outside the backlog's bound and are never dropped: the entries of the new era need
// their step to be aged rightly.
void HistoryWriter::Add(ClockStep step) {
    {
        std::lock_guard lock(m_mutex);
        m_steps.push_back(step);
    }
    m_wake.notify_all();
}

// Events say what happened and are few, so minutes give way to them first; a flood of
// events (a flapping cable, for hours) is thinned where it repeats itself.
void HistoryWriter::KeepBacklogBound() {
    // Each pass removes one entry, so the loop ends at the bound. With a backlog of 20000, 19995
    // minutes and 7 events lose the two oldest minutes.
    while (m_rows.size() + m_events.size() > m_options.backlog) {
        if (!m_rows.empty()) {
            m_rows.pop_front();
            ++m_droppedRows;
        } else {
            MergeOldestRepeatedEvent();
        }
    }
}

void HistoryWriter::MergeOldestRepeatedEvent() {
    // Events are alike when kind and pack agree. Counting the whole queue first means that the
    // first event from the front with a count above one has a later one like it, which stays.
    std::unordered_map<std::string, std::size_t> count;
    for (const StoredEvent& e : m_events) {
        ++count[e.kind + '/' + e.pack];
    }
    // A note goes before any power event; then the oldest event that another like it
    // follows.
    auto merged = std::find_if(m_events.begin(), m_events.end(),
                               [](const StoredEvent& e) { return e.kind == "note"; });
    if (merged == m_events.end()) {
        merged = std::find_if(m_events.begin(), m_events.end(), [&](const StoredEvent& e) {
            return count[e.kind + '/' + e.pack] > 1;
        });
    }
    // All kinds differ: the oldest event goes all the same, since the bound must hold.
    if (merged == m_events.end()) {
        merged = m_events.begin();
    }
    // An empty map marks a new period of merging, so its first time is taken only once, while the
    // last moves with each removal. Only removed events are counted, not the like one that stays.
    if (m_merged.kinds.empty()) {
        m_merged.first = merged->time;
    }
    m_merged.last = merged->time;
    ++m_merged.kinds[merged->kind];
    m_events.erase(merged);
}

bool HistoryWriter::Flush(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    m_wake.notify_all();
    // Empty queues are not enough: WriteWaiting empties them before it writes, so m_writing must
    // be false too. While writing fails, the wake-up above does not bring the retry forward, and
    // this may run to its limit.
    return m_written.wait_for(lock, limit, [this] {
        return m_rows.empty() && m_events.empty() && m_steps.empty() && !m_writing;
    });
}

// Neither clock steps nor a batch being written at the moment are counted.
std::size_t HistoryWriter::Waiting() const {
    std::lock_guard lock(m_mutex);
    return m_rows.size() + m_events.size();
}

// Holds the lock throughout except inside WriteWaiting, while pruning and while reporting, so the
// queues cannot change between a check here and the wait that follows it.
void HistoryWriter::Run() {
    std::unique_lock lock(m_mutex);
    const auto waiting = [this] {
        return !m_rows.empty() || !m_events.empty() || !m_steps.empty();
    };
    for (;;) {
        // When stopping, goes on until the queues are empty, but leaves at once if writing fails,
        // so that shutdown does not repeat a failing write endlessly.
        if (m_stopping && (!waiting() || m_failing)) {
            break;
        }
        if (!waiting()) {
            m_written.notify_all();
            m_wake.wait(lock);
            continue;
        }
        // The loop checks the time again after each wake-up, so entries added meanwhile do not
        // cause an early retry.
        if (m_failing && Steady::now() < m_retryAt && !m_stopping) {
            m_wake.wait_until(lock, m_retryAt);
            continue;
        }
        if (WriteWaiting(lock)) {
            // Pruning touches the disk, and Add must not wait for that.
            lock.unlock();
            Prune();
            lock.lock();
        }
    }
    // One last try at the end; what still cannot be written is said to be lost.
    if (m_failing && waiting()) {
        // With the flag cleared, Failed reports the error of this last try as well.
        m_failing = false;
        if (!WriteWaiting(lock)) {
            // WriteWaiting has put the failed batch back, so the queues hold what is lost.
            const std::size_t lost = m_rows.size() + m_events.size();
            lock.unlock();
            m_report(Name() + ": " + std::to_string(lost) +
                     " entries could not be written before the monitor ended");
            lock.lock();
        }
    }
    m_written.notify_all();
}

// Called with the lock held and returns with it held, but releases it for the write and the
// reports. Entries added meanwhile go into the emptied queues.
bool HistoryWriter::WriteWaiting(std::unique_lock<std::mutex>& lock) {
    std::vector<MinuteRow> rows(std::make_move_iterator(m_rows.begin()),
                                std::make_move_iterator(m_rows.end()));
    std::vector<StoredEvent> events(std::make_move_iterator(m_events.begin()),
                                    std::make_move_iterator(m_events.end()));
    std::vector<ClockStep> steps(m_steps.begin(), m_steps.end());
    m_rows.clear();
    m_events.clear();
    m_steps.clear();
    // Set before the lock is released, or Flush would take the emptied queues for written ones.
    m_writing = true;
    lock.unlock();

    // Said before the write, so a step is reported even while the database cannot be written.
    for (const ClockStep& step : steps) {
        ReportStep(step);
    }
    // Read beforehand, because a successful Write clears the flag.
    const bool wasFailing = m_failing;
    const bool written = Write(rows, events, steps);

    lock.lock();
    m_writing = false;
    if (!written) {
        // Back in front of what came meanwhile, in order; the backlog's bound holds.
        m_rows.insert(m_rows.begin(), std::make_move_iterator(rows.begin()),
                      std::make_move_iterator(rows.end()));
        m_events.insert(m_events.begin(), std::make_move_iterator(events.begin()),
                        std::make_move_iterator(events.end()));
        m_steps.insert(m_steps.begin(), steps.begin(), steps.end());
        // A returned batch of 19998 minutes in front of 5 new ones makes 20003; with a bound of
        // 20000 the three oldest go, all from the batch.
        KeepBacklogBound();
        m_retryAt = Steady::now() + m_options.retry;
    } else if (wasFailing) {
        std::string text = Name() + " written again";
        if (const std::size_t dropped = std::exchange(m_droppedRows, 0); dropped > 0) {
            text += "; " + std::to_string(dropped) + " minutes were dropped while it could not be";
        }
        if (const Merged merged = std::exchange(m_merged, {}); !merged.kinds.empty()) {
            text += "; repeated events from " + TimeSpec::Iso(merged.first) + " to " +
                    TimeSpec::Iso(merged.last) + " were merged while it could not be (" +
                    MergedText(merged.kinds) + ")";
        }
        // The counts were taken and reset under the lock; the callback runs without it, so it
        // cannot hold up Add.
        lock.unlock();
        m_report(text);
        lock.lock();
    }
    m_written.notify_all();
    return written;
}

bool HistoryWriter::Write(const std::vector<MinuteRow>& rows,
                          const std::vector<StoredEvent>& events,
                          const std::vector<ClockStep>& steps) {
    // The oldest entry of this run's earliest era waiting: the clock as it read when the
    // file was asked for, however late the writer gets to open it.
    std::optional<Stamp> oldest;
    // The era is compared before the time, since times of different eras come from different
    // clocks: era 0 at 1000 is older than era 1 at 400.
    const auto older = [&oldest](int era, std::time_t time) {
        if (!oldest || era < oldest->era || (era == oldest->era && time < oldest->time)) {
            oldest = Stamp{era, time};
        }
    };
    for (const MinuteRow& row : rows) {
        older(row.era, row.minute);
    }
    for (const StoredEvent& event : events) {
        older(event.era, event.time);
    }
    // A store already open passes the first call, so StillThere checks its file against the path.
    // If that fails it has closed the store, and the second call opens what is at the path now.
    if (!EnsureOpen(oldest) || (!StillThere() && !EnsureOpen(oldest))) {
        return false;
    }
    // This run's eras in the file's numbering.
    std::vector<MinuteRow> fileRows = rows;
    std::vector<StoredEvent> fileEvents = events;
    std::vector<ClockStep> fileSteps = steps;
    // Done on copies: a failed batch goes back in this run's own numbering, and a retry may meet a
    // file with another base. With a base of 3, this run's era 1 becomes 4.
    for (MinuteRow& row : fileRows) {
        row.era += m_eraBase;
    }
    for (StoredEvent& event : fileEvents) {
        event.era += m_eraBase;
    }
    for (ClockStep& step : fileSteps) {
        step.era += m_eraBase;
    }
    StoreError error;
    // Stored with the batch, so that a later run in the same boot can work out where the wall
    // clock should be.
    const auto clocks = Clocks();
    if (!m_store->Append(fileRows, fileEvents, fileSteps, &error, clocks ? &*clocks : nullptr)) {
        Failed(error);
        return false;
    }
    m_failing = false;
    // A later era wins even with an earlier time, so after the clock is set back pruning follows
    // the new clock.
    const auto newer = [this](int era, std::time_t time) {
        if (era > m_newestEra || (era == m_newestEra && time > m_newest)) {
            m_newestEra = era;
            m_newest = time;
        }
    };
    for (const MinuteRow& row : fileRows) {
        newer(row.era, row.minute);
    }
    for (const StoredEvent& event : fileEvents) {
        newer(event.era, event.time);
    }
    return true;
}

void HistoryWriter::ReportStep(const ClockStep& step) {
    // A batch that failed brings its steps here again; those already said are skipped by their
    // era.
    if (step.era <= m_stepsSaid) {
        return;
    }
    m_stepsSaid = step.era;
    m_report(std::string("The system clock was set ") + (step.shift < 0 ? "back" : "forward") +
             " by " + Span(step.shift) + " (noticed at " + TimeSpec::Iso(step.time) +
             "); the history keeps what came before, in the order written, and ages each "
             "entry by the clock it was written on");
}

bool HistoryWriter::EnsureOpen(const std::optional<Stamp>& oldest) {
    if (m_store) {
        return true;
    }
    StoreError error;
    m_store = HistoryStore::Open(m_options.file, HistoryStore::Mode::kWrite, &error);
    // One more attempt only, on the path just cleared; any other error leaves the file where it
    // is.
    if (!m_store && (error.code == SQLITE_CORRUPT || error.code == SQLITE_NOTADB)) {
        MoveCorruptFileAside();
        m_store = HistoryStore::Open(m_options.file, HistoryStore::Mode::kWrite, &error);
    }
    if (!m_store) {
        Failed(error);
        return false;
    }
    struct stat info {};
    if (::stat(m_options.file.c_str(), &info) != 0) {
        Failed({.code = SQLITE_CANTOPEN, .text = "the file vanished as it was opened"});
        return false;
    }
    const FileId id{info.st_dev, info.st_ino};
    // The same file opened again after a failure keeps its base. Adopting it again would read a
    // last era that may already include this run's and shift the numbering. With only steps
    // waiting, the current time stands in for the oldest entry.
    if (m_fileId != id && !Adopt(id, oldest.value_or(Stamp{0, m_now()}))) {
        return false;
    }
    m_fileId = id;
    return true;
}

// Sets the base to the file's last era, or one beyond it when the clock was set. A clock set
// forward is found only within the same boot; across boots it looks like time that passed.
bool HistoryWriter::Adopt(const FileId& id, const Stamp& oldest) {
    StoreError error;
    const auto era = m_store->LastEra(&error);
    const auto newest = era ? m_store->NewestTime(&error) : std::nullopt;
    const auto last = era ? m_store->LastClocks(&error) : std::nullopt;
    // An empty newest time or clock reading is no failure in itself, so the error text tells the
    // two apart.
    if (!era || !error.text.empty()) {
        Failed(error);
        return false;
    }
    m_eraBase = *era;
    m_newestEra = *era;
    m_newest = newest.value_or(0);
    // Used for one file only: the readings describe the gap before this run, so a file met later
    // is judged by its newest entry.
    const auto start = std::exchange(m_startClocks, std::nullopt);
    std::optional<ClockStep> step;
    std::string said;
    if (start && last && last->bootId == start->bootId) {
        // The same boot as the last write: the boot clock says where the wall clock should
        // be now.
        const std::time_t expected =
            last->wall +
            std::chrono::duration_cast<std::chrono::seconds>(start->boot - last->boot).count();
        // A last write at wall 10000 and boot 500 s, then a start at boot 800 s, gives 10300
        // expected; a wall clock at 6700 is a shift of -3600 if that passes the tolerance.
        if (start->wall > expected + kBehindTolerance ||
            start->wall + kBehindTolerance < expected) {
            step = ClockStep{.time = start->wall, .shift = start->wall - expected};
            said = std::string("The system clock was set ") +
                   (step->shift < 0 ? "back" : "forward") + " by " + Span(step->shift) +
                   " while the monitor was stopped (it reads " + TimeSpec::Iso(start->wall) +
                   ", the boot clock says " + TimeSpec::Iso(expected) +
                   "); the history keeps what came before, and ages each entry by the clock it "
                   "was written on";
        }
    } else if (newest && oldest.time + kBehindTolerance < *newest) {
        // Another boot, and a clock behind the newest entry: set back while nothing ran, or
        // not set yet after a start without a real-time clock.
        step = ClockStep{.time = oldest.time, .shift = oldest.time - *newest};
        said = "The system clock (" + TimeSpec::Iso(oldest.time) +
               ") is behind the newest history (" + TimeSpec::Iso(*newest) +
               "): it was set back, or is not set yet; the history keeps both, in the order "
               "written";
    }
    if (step) {
        // What comes now is a new era, whose step puts the old entries' age right.
        m_eraBase = *era + 1;
        // With a last era of 3 and an oldest entry in this run's era 0, base and step both become
        // 4. The step is stored before any entry of that era.
        step->era = m_eraBase + oldest.era;
        if (!m_store->Append({}, {}, {*step}, &error)) {
            Failed(error);
            return false;
        }
        m_newestEra = step->era;
        m_newest = step->time;
        m_report(said);
    }
    m_fileId = id;
    return true;
}

bool HistoryWriter::StillThere() {
    struct stat info {};
    const bool present = ::stat(m_options.file.c_str(), &info) == 0;
    if (present && m_fileId == FileId{info.st_dev, info.st_ino}) {
        return true;
    }
    m_report(Name() + (present ? " was replaced by another file; the history goes on in it"
                               : " was deleted or moved away; a new one is begun at its path"));
    // The log at the path is still this file's: emptied into it (wherever it is now), it
    // cannot be taken for the next file's.
    StoreError ignored;
    // Must come before the store is closed, as it needs the connection.
    m_store->Checkpoint(&ignored);
    m_store.reset();
    // Without an identity the next EnsureOpen adopts whatever file it finds.
    m_fileId.reset();
    return false;
}

// Keeps m_fileId unless the file is corrupt, so that a reopened file is not adopted twice. The
// message comes once per outage: m_failing stays set until an Append works.
void HistoryWriter::Failed(const StoreError& error) {
    if (error.code == SQLITE_CORRUPT || error.code == SQLITE_NOTADB) {
        MoveCorruptFileAside();
    }
    // A store that failed is opened afresh next time: its connection may hold a broken
    // transaction or a lock.
    m_store.reset();
    if (!m_failing) {
        m_failing = true;
        m_report(Name() + ": " + error.text +
                 "; monitoring goes on, the history waits in memory and is written when it "
                 "can be (tried again every " +
                 std::to_string(
                     std::chrono::duration_cast<std::chrono::seconds>(m_options.retry).count()) +
                 " s)");
    }
}

void HistoryWriter::MoveCorruptFileAside() {
    // Closed before the renames, so that SQLite no longer holds the files under their old names.
    m_store.reset();
    m_fileId.reset();
    const std::string aside = m_options.file.string() + ".corrupt-" + std::to_string(m_now());
    std::error_code ignored;
    std::filesystem::rename(m_options.file, aside, ignored);
    // SQLite finds these by the database's name, so they move with it; left behind, they would be
    // taken for the new file's. Often they do not exist, hence the ignored errors.
    for (const char* suffix : {"-wal", "-shm"}) {
        std::filesystem::rename(m_options.file.string() + suffix, aside + suffix, ignored);
    }
    m_report(Name() + " is damaged: kept as " + aside + "; a new one is begun");
}

// The bounds are two separate atomics, so a pruning under way may see one new and one old. The
// writer is not woken.
void HistoryWriter::SetBounds(std::chrono::seconds retention, std::uint64_t maxBytes) {
    m_retentionSeconds.store(retention.count());
    m_maxBytes.store(maxBytes);
}

void HistoryWriter::Prune() {
    // The next time counts only on the clock it was set on, so a new era prunes at once;
    // m_pruneEra starts at -1, so the first write does too.
    if (!m_store || (m_pruneEra == m_newestEra && m_newest < m_nextPrune)) {
        return;
    }
    // Aged by the newest entry written rather than by the clock read now: a clock that has
    // just jumped has not yet been seen as a step.
    StoreError error;
    auto deleted =
        m_store->PruneStep(m_newest, m_newestEra, std::chrono::seconds(m_retentionSeconds.load()),
                           m_options.pruneStep, &error);
    // Measured only after a step that worked.
    const std::optional<std::uint64_t> used = deleted ? m_store->UsedBytes(&error) : std::nullopt;
    // The batch is already in the file; Failed closes the store and the next write opens it again.
    if (!used) {
        Failed(error);
        return;
    }
    const std::uint64_t bytes = *used;
    if (bytes > m_maxBytes.load()) {
        // Said once in the writer's life, even if the bound changes later. The shift by 20 turns
        // bytes into MiB.
        if (!m_sizeSaid) {
            m_sizeSaid = true;
            m_report(Name() + " has reached its bound of " +
                     std::to_string(m_maxBytes.load() >> 20) +
                     " MiB: the oldest events go first, then the oldest minutes");
        }
        const auto dropped = m_store->DropOldest(m_options.pruneStep, &error);
        deleted = dropped ? std::optional<int>(*deleted + *dropped) : std::nullopt;
    }
    if (!deleted) {
        Failed(error);
        return;
    }
    // A full step says there is more: the next one follows the next write.
    const bool more = *deleted >= m_options.pruneStep || bytes > m_maxBytes.load();
    m_pruneEra = m_newestEra;
    // With more to do, the next write passes the check above at once, even with an unchanged
    // newest time. Otherwise the entries' time must first advance by pruneEvery, 3600 s by
    // default.
    m_nextPrune = more ? m_newest : m_newest + m_options.pruneEvery.count();
}

}  // namespace korvel::history
