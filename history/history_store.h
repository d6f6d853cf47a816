#pragma once

#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "history/minute_row.h"

struct sqlite3;

namespace korvel::history {

// A line of the event log as the history keeps it.
struct StoredEvent {
    std::time_t time = 0;
    std::string kind{};  // the event's name: dc-off, pack-low, ...
    std::string pack{};  // A, B or empty
    int mark = 0;        // 0 notice, 1 warning
    std::string text{};

    friend bool operator==(const StoredEvent&, const StoredEvent&) = default;
};

// Why a step failed: SQLite's primary result code and its message.
struct StoreError {
    int code = 0;
    std::string text{};
};

// The history database, an SQLite file in WAL mode: table `minutes`, one row a minute keyed
// by the minute's start, and table `events`, every log line with its time. Opened for
// writing by the monitor alone (commits reach the disk before they return, so a crash or a
// power cut loses nothing committed), or read-only by any number of readers while it
// writes.
class HistoryStore {
public:
    enum class Mode { kWrite, kRead };

    static std::optional<HistoryStore> Open(const std::filesystem::path& file, Mode mode,
                                            StoreError* error);

    // In one transaction.
    bool Append(const std::vector<MinuteRow>& rows, const std::vector<StoredEvent>& events,
                StoreError* error);
    // Deletes at most `limit` minutes and `limit` events from before `before`, in one
    // transaction; how many went, or nothing on failure.
    std::optional<int> PruneStep(std::time_t before, int limit, StoreError* error);

    // Oldest first, from `since` up to (not including) `until`.
    bool Minutes(std::time_t since, std::time_t until,
                 const std::function<void(const MinuteRow&)>& each, StoreError* error) const;
    bool Events(std::time_t since, std::time_t until,
                const std::function<void(const StoredEvent&)>& each, StoreError* error) const;

private:
    struct Closer {
        void operator()(sqlite3* db) const;
    };
    explicit HistoryStore(sqlite3* db) : m_db(db) {}
    bool Execute(const char* sql, StoreError* error) const;

    std::unique_ptr<sqlite3, Closer> m_db;
};

}  // namespace korvel::history
