/*
 * Keeps minutes, log events and clock steps in an SQLite file, written by one store and read by
 * others at the same time. Open configures the connection for its mode; a writer then goes through
 * Migrate, while a reader keeps the schema version it finds, and Columns and Key shape the reading
 * queries to it. Append writes a batch in one transaction, and PruneStep and DropOldest take old
 * rows out. Reads either stream a whole range through EachRow or go Measure, then Page again and
 * again, with Held to recount. Failures come back as false or an empty optional, with details in
 * the caller's StoreError when one was passed.
 */
#include "history/history_store.h"

#include <sys/stat.h>

#include <sqlite3.h>

#include <array>
#include <mutex>
#include <utility>

namespace korvel::history {
namespace {

// Each pack's ten columns, in the order of PackMinute.
constexpr std::array<const char*, 10> kPackColumns{
    "present",     "capacity",    "capacity_min", "capacity_max", "voltage",
    "voltage_min", "voltage_max", "current",      "temperature",  "remaining"};
// Each pack's gauge, after both packs' readings (version 3).
constexpr std::array<const char*, 3> kGaugeColumns{"full_charge", "health", "cycles"};

// Version 2: rows keyed by the order written (a step of the clock back must not replace
// the minutes it repeats), each with its era, and the clock's steps. Version 1 keyed the
// minutes by their time and had no eras; Migrate brings it over. Version 3: each pack's
// gauge in its minutes.
constexpr int kVersion = 3;

// The column names here must equal the a_ or b_ prefix plus the names in kPackColumns and
// kGaugeColumns, since the insert and select lists are built from those arrays; a name changed in
// one place alone makes the statements fail to prepare. The id is left out of inserts, so SQLite
// assigns it, one above the largest in the table, and it records the order of writing.
constexpr const char* kMinutesTable =
    "CREATE TABLE minutes ("
    " id INTEGER PRIMARY KEY, t INTEGER NOT NULL, era INTEGER NOT NULL DEFAULT 0, dc INTEGER,"
    " a_present INTEGER, a_capacity INTEGER, a_capacity_min INTEGER, a_capacity_max INTEGER,"
    " a_voltage INTEGER, a_voltage_min INTEGER, a_voltage_max INTEGER, a_current INTEGER,"
    " a_temperature INTEGER, a_remaining INTEGER,"
    " b_present INTEGER, b_capacity INTEGER, b_capacity_min INTEGER, b_capacity_max INTEGER,"
    " b_voltage INTEGER, b_voltage_min INTEGER, b_voltage_max INTEGER, b_current INTEGER,"
    " b_temperature INTEGER, b_remaining INTEGER,"
    " a_full_charge INTEGER, a_health INTEGER, a_cycles INTEGER,"
    " b_full_charge INTEGER, b_health INTEGER, b_cycles INTEGER);"
    "CREATE INDEX minutes_t ON minutes(t);";

constexpr const char* kEventsTable =
    "CREATE TABLE events ("
    " id INTEGER PRIMARY KEY, t INTEGER NOT NULL, kind TEXT NOT NULL, pack TEXT NOT NULL,"
    " mark INTEGER NOT NULL, text TEXT NOT NULL, era INTEGER NOT NULL DEFAULT 0);"
    "CREATE INDEX events_t ON events(t);";

// The era is the key, so an era has at most one step, the one that began it; era 0 is where a new
// database starts.
constexpr const char* kStepsTable =
    "CREATE TABLE clock_steps (era INTEGER PRIMARY KEY, t INTEGER NOT NULL,"
    " shift INTEGER NOT NULL);";

// The CHECK holds the table to a single row, which Append replaces. It is created on each opening
// for writing, apart from the versioned migration, so adding it needs no new user_version.
constexpr const char* kClocksTable =
    "CREATE TABLE IF NOT EXISTS clocks (id INTEGER PRIMARY KEY CHECK (id = 0),"
    " boot_id TEXT NOT NULL, boot_ns INTEGER NOT NULL, wall INTEGER NOT NULL);";

// The list starts with a comma so that it can follow other columns directly: ", a_present,
// a_capacity, ..." and then the same ten for b_.
std::string PackColumns() {
    std::string columns;
    for (const char* pack : {"a_", "b_"}) {
        for (const char* column : kPackColumns) {
            columns += std::string(", ") + pack + column;
        }
    }
    return columns;
}

// A file from before them reads its gauge as unknown.
std::string GaugeColumns(int version) {
    // For a version below 3 the six names become six NULLs, so the select list keeps its length
    // and the readers can use the same column numbers for old and new files.
    std::string columns;
    for (const char* pack : {"a_", "b_"}) {
        for (const char* column : kGaugeColumns) {
            columns += version >= 3 ? std::string(", ") + pack + column : std::string(", NULL");
        }
    }
    return columns;
}

// Version 2 to 3: the gauge's columns, unknown in the rows already there.
std::string GaugeColumnsAdded() {
    // ALTER TABLE takes one column at a time, hence six statements. Without a default the existing
    // rows read NULL, which ReadGauge leaves as an unset optional.
    std::string sql;
    for (const char* pack : {"a_", "b_"}) {
        for (const char* column : kGaugeColumns) {
            sql += std::string("ALTER TABLE minutes ADD COLUMN ") + pack + column + " INTEGER;";
        }
    }
    return sql;
}

// A prepared statement, finalised on every path.
class Statement {
public:
    // The result code is dropped here: a failed prepare leaves m_stmt null, which callers test
    // through operator bool, and the reason stays on the connection for Fail to pick up.
    Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr); }
    // Finalising a null statement does nothing, so a failed prepare needs no special case.
    ~Statement() { sqlite3_finalize(m_stmt); }
    // Two copies would finalise the same statement twice.
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    sqlite3_stmt* Get() const { return m_stmt; }
    explicit operator bool() const { return m_stmt != nullptr; }

private:
    sqlite3_stmt* m_stmt = nullptr;
};

// Must run right after the failing call, because the next call on the connection replaces the code
// and message. It returns false so that bool methods can return its result directly.
bool Fail(sqlite3* db, StoreError* error) {
    if (error != nullptr) {
        // The low byte is the primary code when SQLite gives an extended one: 778
        // (SQLITE_IOERR_WRITE) & 0xFF is 10 (SQLITE_IOERR).
        error->code = sqlite3_errcode(db) & 0xFF;
        error->text = sqlite3_errmsg(db);
    }
    return false;
}

// Fills ten parameters from `first` on: the present flag, then nine readings in the order of
// kPackColumns. With first = 4 that is 4 to 13.
void BindPack(sqlite3_stmt* stmt, int first, const PackMinute& p) {
    sqlite3_bind_int(stmt, first, p.present ? 1 : 0);
    const std::array<int, 9> values{p.capacity, p.capacityMin, p.capacityMax,
                                    p.voltage,  p.voltageMin,  p.voltageMax,
                                    p.current,  p.temperature, p.remaining};
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (p.present) {
            sqlite3_bind_int(stmt, first + 1 + static_cast<int>(i), values[i]);
        } else {
            // NULL has to be bound explicitly: resetting a statement keeps its bindings, so an
            // absent pack would otherwise be stored with the readings of the row inserted before
            // it.
            sqlite3_bind_null(stmt, first + 1 + static_cast<int>(i));
        }
    }
}

void BindGauge(sqlite3_stmt* stmt, int first, const PackMinute& p) {
    const std::array<std::optional<int>, 3> values{p.fullCharge, p.health, p.cycles};
    for (std::size_t i = 0; i < values.size(); ++i) {
        const int column = first + static_cast<int>(i);
        // A gauge value is stored only for a pack that is present and knows it; otherwise the
        // parameter is cleared to NULL, which keeps "unknown" apart from a real 0.
        if (p.present && values[i]) {
            sqlite3_bind_int(stmt, column, *values[i]);
        } else {
            sqlite3_bind_null(stmt, column);
        }
    }
}

// Needs p.present already set, so it runs after ReadPack has filled the same pack. A NULL column
// leaves the optional empty.
void ReadGauge(sqlite3_stmt* stmt, int first, PackMinute& p) {
    std::optional<int>* fields[] = {&p.fullCharge, &p.health, &p.cycles};
    for (int i = 0; i < 3; ++i) {
        if (p.present && sqlite3_column_type(stmt, first + i) != SQLITE_NULL) {
            *fields[i] = sqlite3_column_int(stmt, first + i);
        }
    }
}

PackMinute ReadPack(sqlite3_stmt* stmt, int first) {
    PackMinute p;
    p.present = sqlite3_column_int(stmt, first) != 0;
    // The stored readings of an absent pack are NULL and would all read as 0; returning here
    // leaves PackMinute's own defaults instead.
    if (!p.present) {
        return p;
    }
    // The order must match kPackColumns after "present", as the values are taken by position.
    int* fields[] = {&p.capacity,   &p.capacityMin, &p.capacityMax, &p.voltage,  &p.voltageMin,
                     &p.voltageMax, &p.current,     &p.temperature, &p.remaining};
    for (int i = 0; i < 9; ++i) {
        *fields[i] = sqlite3_column_int(stmt, first + 1 + i);
    }
    return p;
}

std::string InsertMinuteSql() {
    std::string values = "?, ?, ?";
    // Three fixed parameters plus 2 * (10 + 3) for the packs make 29, matching the column list
    // below and the last position Append binds (27 to 29).
    for (std::size_t i = 0; i < 2 * (kPackColumns.size() + kGaugeColumns.size()); ++i) {
        values += ", ?";
    }
    return "INSERT INTO minutes (t, era, dc" + PackColumns() + GaugeColumns(kVersion) +
           ") VALUES (" + values + ")";
}

}  // namespace

// With close_v2 a statement that is still open delays the closing of the connection until it is
// finalised, rather than making the close fail.
void HistoryStore::Closer::operator()(sqlite3* db) const {
    sqlite3_close_v2(db);
}

std::optional<HistoryStore> HistoryStore::Open(const std::filesystem::path& file, Mode mode,
                                               StoreError* error) {
    // The library's defaults suit a program busy with its database: each connection would
    // set aside a slab of small allocations and a page cache's first pages at its opening,
    // which a writer of a row a minute, or an export read a page at a time, never needs.
    // Set before the library's first use; later it keeps what it has.
    static std::once_flag configured;
    std::call_once(configured, [] { sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0); });
    sqlite3* raw = nullptr;
    // Both reading modes open read-only, so a viewer started before the monitor gets an error
    // instead of creating an empty database.
    const int flags =
        mode == Mode::kWrite ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY;
    // NOMUTEX leaves out the connection's own lock: one store must not be used by two threads at
    // the same time.
    const int opened = sqlite3_open_v2(file.c_str(), &raw, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    // The store takes the handle before the result is checked, because SQLite usually hands one
    // out even when opening fails and it must still be closed. It also has to live until Fail has
    // read the message from it.
    HistoryStore store(raw);
    if (opened != SQLITE_OK) {
        Fail(raw, error);
        return std::nullopt;
    }
    sqlite3_busy_timeout(raw, 2000);
    if (mode != Mode::kRead) {
        // SQLite refuses to change the lookaside memory while any of it is in use, so this comes
        // before the first statement is prepared.
        sqlite3_db_config(raw, SQLITE_DBCONFIG_LOOKASIDE, nullptr, 0, 0);
    }
    if (mode != Mode::kWrite) {
        // A year is read in one go: mapped, its pages are not copied through the cache. A
        // server reads a page at a time for as long as its reader takes: a small cache, and
        // nothing mapped that would count in its memory.
        // A file that is no database shows itself at the first read, not at the open.
        if (!store.Execute(
                mode == Mode::kRead ? "PRAGMA mmap_size=268435456" : "PRAGMA cache_size=-128",
                error)) {
            return std::nullopt;
        }
        const auto version = store.Number("PRAGMA user_version", error);
        if (!version) {
            return std::nullopt;
        }
        // A reader cannot migrate the file, so it remembers the version and adapts: Columns fills
        // in for missing columns, and Steps and GaugeTrend return nothing where their data did not
        // exist yet.
        store.m_version = static_cast<int>(*version);
        // A file the monitor created and could not give its tables (the disk full, the
        // folder read-only) holds no history, which is no query's fault.
        const auto tables = store.Number(
            "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN "
            "('minutes', 'events')",
            error);
        if (!tables) {
            return std::nullopt;
        }
        // Both tables must be there. The code SQLITE_EMPTY is set by hand, since no SQLite call
        // failed; a caller can tell a file without history from a damaged one by it.
        if (*tables < 2) {
            if (error != nullptr) {
                *error = {.code = SQLITE_EMPTY,
                          .text =
                              "it holds no history yet: the monitor could not make its "
                              "tables there (is the disk full, or the folder read-only?)"};
            }
            return std::nullopt;
        }
        return store;
    }
    // Every user's viewer draws the history (the same rows any user may export over the
    // system bus); SQLite gives its journal files the database's mode.
    ::chmod(file.c_str(), 0644);
    // The writer appends a row a minute: a small page cache keeps the daemon's memory small.
    if (!store.Execute("PRAGMA cache_size=-64", error) ||
        !store.Execute("PRAGMA journal_mode=WAL", error) ||
        !store.Execute("PRAGMA synchronous=FULL", error) || !store.Migrate(error) ||
        !store.Execute(kClocksTable, error)) {
        // The chain stops at the first step that fails, with that step's error kept; leaving here
        // destroys the store and closes the connection.
        return std::nullopt;
    }
    return store;
}

bool HistoryStore::Migrate(StoreError* error) {
    const auto version = Number("PRAGMA user_version", error);
    if (!version) {
        return false;
    }
    m_version = static_cast<int>(*version);
    // The usual case on a restart, settled without taking the write lock. A version above kVersion
    // is accepted as it is and kept in m_version.
    if (m_version >= kVersion) {
        return true;
    }
    // Looked at again under the write lock: another writer opening the same new file may
    // have made the tables since.
    if (!Execute("BEGIN IMMEDIATE", error)) {
        return false;
    }
    const auto again = Number("PRAGMA user_version", error);
    // Tells a new file, which has version 0 and no tables, from one that has rows to bring over.
    const auto tables = Number(
        "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = 'minutes'", error);
    if (!again || !tables) {
        // Run directly and not through Execute, so that its outcome cannot overwrite the error
        // already stored.
        sqlite3_exec(m_db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }
    if (*again >= kVersion) {
        m_version = static_cast<int>(*again);
        // Nothing was changed; the commit just ends the transaction and lets the write lock go.
        return Execute("COMMIT", error);
    }
    std::string sql;
    if (*tables == 0) {
        sql = std::string(kMinutesTable) + kEventsTable + kStepsTable;
    } else if (*again == 2) {
        sql = GaugeColumnsAdded();
    } else {
        // The version 1 table is renamed, rebuilt and copied. Copying in order of t makes the new
        // ids follow time: minutes 60, 120 and 180 become ids 1, 2 and 3. The era is not in the
        // list, so these rows get the default 0, and their gauge columns stay NULL.
        const std::string columns = "t, dc" + PackColumns();
        sql = std::string("ALTER TABLE minutes RENAME TO minutes_v1;") + kMinutesTable +
              "INSERT INTO minutes (" + columns + ") SELECT " + columns +
              " FROM minutes_v1 ORDER BY t;"
              "DROP TABLE minutes_v1;"
              "ALTER TABLE events ADD COLUMN era INTEGER NOT NULL DEFAULT 0;" +
              kStepsTable;
    }
    // The version is part of the same transaction as the tables, so an interrupted migration
    // leaves the old version with the old layout and is tried again at the next opening.
    sql += "PRAGMA user_version=" + std::to_string(kVersion) + ";";
    if (!Execute(sql.c_str(), error) || !Execute("COMMIT", error)) {
        sqlite3_exec(m_db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }
    m_version = kVersion;
    return true;
}

// Reads the first column of the first row. No row, or a NULL in it, gives 0; an empty optional
// means failure, so callers must test the optional and not the number.
std::optional<std::int64_t> HistoryStore::Number(const char* sql, StoreError* error) const {
    Statement query(m_db.get(), sql);
    if (!query) {
        Fail(m_db.get(), error);
        return std::nullopt;
    }
    const int step = sqlite3_step(query.Get());
    if (step == SQLITE_ROW) {
        return sqlite3_column_int64(query.Get(), 0);
    }
    if (step == SQLITE_DONE) {
        return 0;
    }
    Fail(m_db.get(), error);
    return std::nullopt;
}

// sqlite3_exec runs several statements separated by semicolons and stops at the first that fails,
// which is what lets Migrate pass a whole script. Rows a statement returns are ignored.
bool HistoryStore::Execute(const char* sql, StoreError* error) const {
    if (sqlite3_exec(m_db.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        return Fail(m_db.get(), error);
    }
    return true;
}

// Steps, minutes, events and the clocks' reading are committed together or not at all, so after a
// failure the caller can offer the same batch again without doubling rows. Each insert is prepared
// once and reused for its whole list; an empty list is skipped.
bool HistoryStore::Append(const std::vector<MinuteRow>& rows,
                          const std::vector<StoredEvent>& events,
                          const std::vector<ClockStep>& steps, StoreError* error,
                          const ClockReading* clocks) {
    sqlite3* db = m_db.get();
    if (!Execute("BEGIN IMMEDIATE", error)) {
        return false;
    }
    // Fail comes first because the ROLLBACK would replace the connection's error with its own
    // result.
    auto rollback = [&] {
        Fail(db, error);
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    };
    if (!steps.empty()) {
        // The era is the primary key, so a step given again for the same era replaces the earlier
        // one. Minutes and events use a plain INSERT and gain a new id each time.
        Statement insert(db, "INSERT OR REPLACE INTO clock_steps (era, t, shift) VALUES (?, ?, ?)");
        if (!insert) {
            return rollback();
        }
        for (const ClockStep& step : steps) {
            sqlite3_reset(insert.Get());
            sqlite3_bind_int(insert.Get(), 1, step.era);
            sqlite3_bind_int64(insert.Get(), 2, step.time);
            sqlite3_bind_int64(insert.Get(), 3, step.shift);
            if (sqlite3_step(insert.Get()) != SQLITE_DONE) {
                return rollback();
            }
        }
    }
    if (!rows.empty()) {
        Statement insert(db, InsertMinuteSql().c_str());
        if (!insert) {
            return rollback();
        }
        for (const MinuteRow& row : rows) {
            // A statement that has been stepped must be reset before it takes new values, or the
            // binds are refused. The reset does not clear the old values, so each of the 29
            // parameters is bound again for each row.
            sqlite3_reset(insert.Get());
            sqlite3_bind_int64(insert.Get(), 1, row.minute);
            sqlite3_bind_int(insert.Get(), 2, row.era);
            if (row.dcInput) {
                sqlite3_bind_int(insert.Get(), 3, *row.dcInput ? 1 : 0);
            } else {
                sqlite3_bind_null(insert.Get(), 3);
            }
            // Positions follow InsertMinuteSql: 1 to 3 are t, era and dc, 4 to 13 pack a, 14 to 23
            // pack b, then the gauges at 24 to 26 and 27 to 29. A new column shifts those after it
            // here and in ReadMinute.
            BindPack(insert.Get(), 4, row.packs[0]);
            BindPack(insert.Get(), 14, row.packs[1]);
            BindGauge(insert.Get(), 24, row.packs[0]);
            BindGauge(insert.Get(), 27, row.packs[1]);
            if (sqlite3_step(insert.Get()) != SQLITE_DONE) {
                return rollback();
            }
        }
    }
    if (!events.empty()) {
        Statement insert(
            db, "INSERT INTO events (t, kind, pack, mark, text, era) VALUES (?, ?, ?, ?, ?, ?)");
        if (!insert) {
            return rollback();
        }
        for (const StoredEvent& e : events) {
            sqlite3_reset(insert.Get());
            sqlite3_bind_int64(insert.Get(), 1, e.time);
            sqlite3_bind_text(insert.Get(), 2, e.kind.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert.Get(), 3, e.pack.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(insert.Get(), 4, e.mark);
            sqlite3_bind_text(insert.Get(), 5, e.text.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(insert.Get(), 6, e.era);
            if (sqlite3_step(insert.Get()) != SQLITE_DONE) {
                return rollback();
            }
        }
    }
    if (clocks != nullptr) {
        Statement insert(db,
                         "INSERT OR REPLACE INTO clocks (id, boot_id, boot_ns, wall) VALUES (0, ?, "
                         "?, ?)");
        if (!insert) {
            return rollback();
        }
        sqlite3_bind_text(insert.Get(), 1, clocks->bootId.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert.Get(), 2, clocks->boot.count());
        sqlite3_bind_int64(insert.Get(), 3, clocks->wall);
        if (sqlite3_step(insert.Get()) != SQLITE_DONE) {
            return rollback();
        }
    }
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        return rollback();
    }
    return true;
}

std::optional<ClockReading> HistoryStore::LastClocks(StoreError* error) const {
    Statement query(m_db.get(), "SELECT boot_id, boot_ns, wall FROM clocks WHERE id = 0");
    if (!query) {
        Fail(m_db.get(), error);
        return std::nullopt;
    }
    if (const int step = sqlite3_step(query.Get()); step != SQLITE_ROW) {
        // With no reading stored yet the result is empty and `error` is left untouched; it is
        // filled in only when the read itself failed.
        if (step != SQLITE_DONE) {
            Fail(m_db.get(), error);
        }
        return std::nullopt;
    }
    const unsigned char* id = sqlite3_column_text(query.Get(), 0);
    return ClockReading{
        .bootId = id == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(id)),
        .boot = std::chrono::nanoseconds(sqlite3_column_int64(query.Get(), 1)),
        .wall = sqlite3_column_int64(query.Get(), 2)};
}

std::optional<int> HistoryStore::LastEra(StoreError* error) const {
    // A step may have been recorded before any row of its era, so the steps count as well as the
    // newest minute and event. Each part is wrapped in coalesce because SQLite's max() of several
    // values is NULL as soon as one of them is.
    const auto era = Number(
        "SELECT max(coalesce((SELECT max(era) FROM clock_steps), 0),"
        " coalesce((SELECT era FROM minutes ORDER BY id DESC LIMIT 1), 0),"
        " coalesce((SELECT era FROM events ORDER BY id DESC LIMIT 1), 0))",
        error);
    return era ? std::optional<int>(static_cast<int>(*era)) : std::nullopt;
}

std::optional<std::time_t> HistoryStore::NewestTime(StoreError* error) const {
    // Asked separately because the query below gives 0 for empty tables, which could not be told
    // from a real time of 0. An empty result therefore means no rows or a failure, and `error`
    // tells which.
    const auto rows =
        Number("SELECT EXISTS (SELECT 1 FROM minutes) OR EXISTS (SELECT 1 FROM events)", error);
    if (!rows || *rows == 0) {
        return std::nullopt;
    }
    const auto newest = Number(
        "SELECT max(coalesce((SELECT t FROM minutes ORDER BY id DESC LIMIT 1), 0),"
        " coalesce((SELECT t FROM events ORDER BY id DESC LIMIT 1), 0))",
        error);
    return newest ? std::optional<std::time_t>(*newest) : std::nullopt;
}

std::optional<int> HistoryStore::PruneStep(std::time_t now, int era, std::chrono::seconds retention,
                                           int limit, StoreError* error) {
    // How far each era's clock lies from the newest one's: the sum of the steps since.
    std::vector<ClockStep> steps;
    // Collected before the write transaction begins, which keeps the time under the lock short. A
    // version 1 layout would give no steps here and count as one era.
    if (!Steps([&](const ClockStep& step) { steps.push_back(step); }, error)) {
        return std::nullopt;
    }
    std::vector<std::pair<int, std::time_t>> cutoffs;  // era, its rows older than this go
    std::time_t shifted = 0;
    // Goes from the newest era back, adding up the shifts. With now = 10000, a retention of 1000,
    // era 2 begun by a shift of +100 and era 1 by -50, the cutoffs are 9000 for era 2, 8900 for
    // era 1 and 8950 for era 0.
    for (int e = era; e >= 0; --e) {
        cutoffs.emplace_back(e, now - retention.count() - shifted);
        // Added after this era's own cutoff is stored: the step that begins era e separates it
        // from the eras before it, not from its own rows.
        for (const ClockStep& step : steps) {
            if (step.era == e) {
                shifted += step.shift;
            }
        }
    }
    sqlite3* db = m_db.get();
    if (!Execute("BEGIN IMMEDIATE", error)) {
        return std::nullopt;
    }
    int deleted = 0;
    // The inner SELECT carries the LIMIT because DELETE accepts one only in specially built SQLite
    // libraries. The comparison is strict, so a row exactly at the cutoff stays.
    for (const char* sql :
         {"DELETE FROM minutes WHERE id IN (SELECT id FROM minutes WHERE t < ? AND era = ? "
          "ORDER BY t LIMIT ?)",
          "DELETE FROM events WHERE id IN (SELECT id FROM events WHERE t < ? AND era = ? ORDER "
          "BY t LIMIT ?)"}) {
        Statement remove(db, sql);
        for (const auto& [e, cutoff] : cutoffs) {
            if (!remove) {
                break;
            }
            sqlite3_reset(remove.Get());
            sqlite3_bind_int64(remove.Get(), 1, cutoff);
            sqlite3_bind_int(remove.Get(), 2, e);
            sqlite3_bind_int(remove.Get(), 3, limit);
            if (sqlite3_step(remove.Get()) != SQLITE_DONE) {
                Fail(db, error);
                sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
                return std::nullopt;
            }
            deleted += sqlite3_changes(db);
        }
    }
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        Fail(db, error);
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        return std::nullopt;
    }
    return deleted;
}

bool HistoryStore::Checkpoint(StoreError* error) {
    return Execute("PRAGMA wal_checkpoint(TRUNCATE)", error);
}

std::optional<std::uint64_t> HistoryStore::UsedBytes(StoreError* error) const {
    // Freed pages are subtracted, so the figure drops after deletions even though the file does
    // not shrink: 1000 pages with 200 free at 4096 bytes give 3276800. Pages count whole, however
    // little they hold.
    const auto used = Number(
        "SELECT (page_count - freelist_count) * page_size FROM pragma_page_count(),"
        " pragma_freelist_count(), pragma_page_size()",
        error);
    return used ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(*used)) : std::nullopt;
}

// Tries three deletions in turn and stops at the first that removes something, so one call takes
// from one group. With a limit of 100, 30 notes and 500 other events, the first call returns 30
// and the next 100. Oldest means lowest id, whatever the clock said.
std::optional<int> HistoryStore::DropOldest(int limit, StoreError* error) {
    // Notes first: a flood of them must not cost the power events.
    for (const char* sql :
         {"DELETE FROM events WHERE id IN (SELECT id FROM events WHERE kind = 'note' ORDER BY id "
          "LIMIT ?)",
          "DELETE FROM events WHERE id IN (SELECT id FROM events ORDER BY id LIMIT ?)",
          "DELETE FROM minutes WHERE id IN (SELECT id FROM minutes ORDER BY id LIMIT ?)"}) {
        Statement remove(m_db.get(), sql);
        if (!remove) {
            Fail(m_db.get(), error);
            return std::nullopt;
        }
        sqlite3_bind_int(remove.Get(), 1, limit);
        if (sqlite3_step(remove.Get()) != SQLITE_DONE) {
            Fail(m_db.get(), error);
            return std::nullopt;
        }
        if (const int deleted = sqlite3_changes(m_db.get()); deleted > 0) {
            return deleted;
        }
    }
    // For a positive limit, 0 means that both tables are empty and repeating the call will free
    // nothing more.
    return 0;
}

namespace {

MinuteRow ReadMinute(sqlite3_stmt* stmt) {
    MinuteRow row;
    row.minute = sqlite3_column_int64(stmt, 0);
    row.era = sqlite3_column_int(stmt, 1);
    if (sqlite3_column_type(stmt, 2) != SQLITE_NULL) {
        row.dcInput = sqlite3_column_int(stmt, 2) != 0;
    }
    // Result columns count from 0 and parameters from 1, so these positions are each one below
    // those Append binds: packs at 3 and 13, gauges at 23 and 26. ReadPack returns a whole new
    // PackMinute, so the gauges must be read after it.
    row.packs[0] = ReadPack(stmt, 3);
    row.packs[1] = ReadPack(stmt, 13);
    ReadGauge(stmt, 23, row.packs[0]);
    ReadGauge(stmt, 26, row.packs[1]);
    return row;
}

// Relies on the order in Columns(true): t, kind, pack, mark, text, era. A NULL text reads as an
// empty string.
StoredEvent ReadEvent(sqlite3_stmt* stmt) {
    auto text = [&](int column) {
        const unsigned char* value = sqlite3_column_text(stmt, column);
        return value == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(value));
    };
    return {.time = sqlite3_column_int64(stmt, 0),
            .kind = text(1),
            .pack = text(2),
            .mark = sqlite3_column_int(stmt, 3),
            .text = text(4),
            .era = sqlite3_column_int(stmt, 5)};
}

}  // namespace

std::string HistoryStore::Columns(bool events) const {
    // Before version 2 there is no era column; the literal 0 takes its place, so the columns after
    // it keep their positions.
    const char* era = m_version >= 2 ? "era" : "0";
    return events ? std::string("t, kind, pack, mark, text, ") + era
                  : std::string("t, ") + era + ", dc" + PackColumns() + GaugeColumns(m_version);
}

const char* HistoryStore::Key(bool events) const {
    // A file from before eras keys its minutes by their time, in time order.
    return events || m_version >= 2 ? "id" : "t";
}

// Rows are handed over while the statement is still running, so a slow callback keeps the read
// transaction open, and the statement it receives must not be kept after it returns. If a later
// step fails the result is false, though earlier rows have already been delivered.
bool HistoryStore::EachRow(const std::string& sql, std::time_t since, std::time_t until,
                           const std::function<void(sqlite3_stmt*)>& each,
                           StoreError* error) const {
    Statement query(m_db.get(), sql.c_str());
    if (!query) {
        return Fail(m_db.get(), error);
    }
    sqlite3_bind_int64(query.Get(), 1, since);
    sqlite3_bind_int64(query.Get(), 2, until);
    int step;
    while ((step = sqlite3_step(query.Get())) == SQLITE_ROW) {
        each(query.Get());
    }
    return step == SQLITE_DONE || Fail(m_db.get(), error);
}

bool HistoryStore::Minutes(std::time_t since, std::time_t until,
                           const std::function<void(const MinuteRow&)>& each,
                           StoreError* error) const {
    // Chosen by time but ordered by key, so times can run backwards after the clock was set back:
    // ids 1, 2, 3 may carry 120, 180, 120.
    const std::string sql = "SELECT " + Columns(false) + " FROM minutes WHERE t >= ? AND t < ? " +
                            "ORDER BY " + Key(false);
    return EachRow(
        sql, since, until, [&](sqlite3_stmt* row) { each(ReadMinute(row)); }, error);
}

bool HistoryStore::Events(std::time_t since, std::time_t until,
                          const std::function<void(const StoredEvent&)>& each,
                          StoreError* error) const {
    const std::string sql =
        "SELECT " + Columns(true) + " FROM events WHERE t >= ? AND t < ? ORDER BY id";
    return EachRow(
        sql, since, until, [&](sqlite3_stmt* row) { each(ReadEvent(row)); }, error);
}

std::optional<HistoryStore::Span> HistoryStore::Measure(bool events, std::time_t since,
                                                        std::time_t until,
                                                        StoreError* error) const {
    // From the index on time alone, however many rows the range holds.
    const std::string key = Key(events);
    // An empty range gives rows 0, first 0 and last -1, a key range that matches nothing, so Held
    // counts 0 and Page reads no rows and returns 0, already past the last key.
    const std::string sql = "SELECT count(*), coalesce(min(" + key + "), 0), coalesce(max(" + key +
                            "), -1) FROM " + (events ? "events" : "minutes") +
                            " WHERE t >= ? AND t < ?";
    Statement query(m_db.get(), sql.c_str());
    if (!query) {
        Fail(m_db.get(), error);
        return std::nullopt;
    }
    sqlite3_bind_int64(query.Get(), 1, since);
    sqlite3_bind_int64(query.Get(), 2, until);
    // An aggregate without GROUP BY yields one row even for an empty range, so anything else here
    // is an error.
    if (sqlite3_step(query.Get()) != SQLITE_ROW) {
        Fail(m_db.get(), error);
        return std::nullopt;
    }
    return Span{.since = since,
                .until = until,
                .rows = sqlite3_column_int64(query.Get(), 0),
                .first = sqlite3_column_int64(query.Get(), 1),
                .last = sqlite3_column_int64(query.Get(), 2)};
}

std::optional<std::int64_t> HistoryStore::Held(bool events, const Span& span,
                                               StoreError* error) const {
    // A file from before eras keys its minutes by their time, which has no index of its own.
    const std::string index = events           ? " INDEXED BY events_t"
                              : m_version >= 2 ? " INDEXED BY minutes_t"
                                               : "";
    // The key bounds leave out rows appended since the measurement, whose ids lie above span.last
    // while that row is still in the table. A count below span.rows means that some of the span is
    // gone.
    const std::string key = Key(events);
    const std::string sql = std::string("SELECT count(*) FROM ") + (events ? "events" : "minutes") +
                            index + " WHERE t >= ? AND t < ? AND " + key + " BETWEEN ? AND ?";
    Statement query(m_db.get(), sql.c_str());
    if (!query) {
        Fail(m_db.get(), error);
        return std::nullopt;
    }
    sqlite3_bind_int64(query.Get(), 1, span.since);
    sqlite3_bind_int64(query.Get(), 2, span.until);
    sqlite3_bind_int64(query.Get(), 3, span.first);
    sqlite3_bind_int64(query.Get(), 4, span.last);
    if (sqlite3_step(query.Get()) != SQLITE_ROW) {
        Fail(m_db.get(), error);
        return std::nullopt;
    }
    return sqlite3_column_int64(query.Get(), 0);
}

std::optional<std::int64_t> HistoryStore::Page(bool events, const Span& span, std::int64_t from,
                                               int limit, const PageRow& each,
                                               StoreError* error) const {
    // Walked by the key alone: the index on time would have every page sort the whole range.
    const std::string key = Key(events);
    const std::string sql = "SELECT " + Columns(events) + ", " + key + " FROM " +
                            (events ? "events" : "minutes") + " NOT INDEXED WHERE " + key +
                            " >= ? AND " + key + " <= ? AND t >= ? AND t < ? ORDER BY " + key +
                            " LIMIT ?";
    Statement query(m_db.get(), sql.c_str());
    if (!query) {
        Fail(m_db.get(), error);
        return std::nullopt;
    }
    sqlite3_bind_int64(query.Get(), 1, from);
    sqlite3_bind_int64(query.Get(), 2, span.last);
    sqlite3_bind_int64(query.Get(), 3, span.since);
    sqlite3_bind_int64(query.Get(), 4, span.until);
    sqlite3_bind_int(query.Get(), 5, limit);
    // The key is selected after the columns of Columns(): six for an event, 3 + 20 + 6 = 29 for a
    // minute. It must change together with that list.
    const int keyColumn = events ? 6 : 29;
    std::int64_t next = span.last + 1;
    int read = 0;
    int step;
    while ((step = sqlite3_step(query.Get())) == SQLITE_ROW) {
        // The callback of the other kind is not called and may be left empty; the one for the kind
        // being read must be set.
        if (events) {
            each.event(ReadEvent(query.Get()));
        } else {
            each.minute(ReadMinute(query.Get()));
        }
        next = sqlite3_column_int64(query.Get(), keyColumn) + 1;
        ++read;
    }
    if (step != SQLITE_DONE) {
        Fail(m_db.get(), error);
        return std::nullopt;
    }
    // A short page means the span has ended. For keys 1 to 500 and a limit of 100, the first page
    // returns 101; if 101 to 150 are then deleted, the next reads 151 to 250 and returns 251. The
    // last returns 501, above span.last, which tells the caller to stop.
    return read < limit ? span.last + 1 : next;
}

bool HistoryStore::GaugeTrend(int pack, std::time_t since, std::time_t until,
                              const std::function<void(const GaugePoint&)>& each,
                              StoreError* error) const {
    // Older files have no gauge columns to select, so the trend is empty and the call still
    // succeeds.
    if (m_version < 3) {
        return true;
    }
    const std::string p = pack == 0 ? "a_" : "b_";
    // The inner query picks one id a day: t / 86400 is an integer division, so 172799 falls in day
    // 1 and 172800 in day 2, and max(id) is the day's last written minute that has both health and
    // full charge. Unknown cycles do not rule a minute out and are reported as 0.
    const std::string sql = "SELECT t, " + p + "full_charge, " + p + "health, coalesce(" + p +
                            "cycles, 0) FROM minutes WHERE id IN (SELECT max(id) FROM minutes"
                            " WHERE t >= ? AND t < ? AND " +
                            p + "health IS NOT NULL AND " + p +
                            "full_charge IS NOT NULL GROUP BY t / 86400) ORDER BY id";
    return EachRow(
        sql, since, until,
        [&](sqlite3_stmt* row) {
            each({.time = sqlite3_column_int64(row, 0),
                  .fullCharge = sqlite3_column_int(row, 1),
                  .health = sqlite3_column_int(row, 2),
                  .cycles = sqlite3_column_int(row, 3)});
        },
        error);
}

bool HistoryStore::Steps(const std::function<void(const ClockStep&)>& each,
                         StoreError* error) const {
    // Version 1 has no clock_steps table; its rows form a single era, so having no steps is a
    // valid answer and not an error.
    if (m_version < 2) {
        return true;
    }
    // Ordered by era, which is the order in which the steps took effect, even where a clock set
    // back makes their times run the other way.
    Statement query(m_db.get(), "SELECT era, t, shift FROM clock_steps ORDER BY era");
    if (!query) {
        return Fail(m_db.get(), error);
    }
    int step;
    while ((step = sqlite3_step(query.Get())) == SQLITE_ROW) {
        each({.era = sqlite3_column_int(query.Get(), 0),
              .time = sqlite3_column_int64(query.Get(), 1),
              .shift = sqlite3_column_int64(query.Get(), 2)});
    }
    return step == SQLITE_DONE || Fail(m_db.get(), error);
}

}  // namespace korvel::history
