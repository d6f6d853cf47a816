#include "history/history_store.h"

#include <sqlite3.h>

#include <array>

namespace korvel::history {
namespace {

// Each pack's ten columns, in the order of PackMinute.
constexpr std::array<const char*, 10> kPackColumns{
    "present",     "capacity",    "capacity_min", "capacity_max", "voltage",
    "voltage_min", "voltage_max", "current",      "temperature",  "remaining"};

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS minutes ("
    " t INTEGER PRIMARY KEY, dc INTEGER,"
    " a_present INTEGER, a_capacity INTEGER, a_capacity_min INTEGER, a_capacity_max INTEGER,"
    " a_voltage INTEGER, a_voltage_min INTEGER, a_voltage_max INTEGER, a_current INTEGER,"
    " a_temperature INTEGER, a_remaining INTEGER,"
    " b_present INTEGER, b_capacity INTEGER, b_capacity_min INTEGER, b_capacity_max INTEGER,"
    " b_voltage INTEGER, b_voltage_min INTEGER, b_voltage_max INTEGER, b_current INTEGER,"
    " b_temperature INTEGER, b_remaining INTEGER);"
    "CREATE TABLE IF NOT EXISTS events ("
    " id INTEGER PRIMARY KEY, t INTEGER NOT NULL, kind TEXT NOT NULL, pack TEXT NOT NULL,"
    " mark INTEGER NOT NULL, text TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS events_t ON events(t);";

// A prepared statement, finalised on every path.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr); }
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    sqlite3_stmt* Get() const { return m_stmt; }
    explicit operator bool() const { return m_stmt != nullptr; }

private:
    sqlite3_stmt* m_stmt = nullptr;
};

bool Fail(sqlite3* db, StoreError* error) {
    if (error != nullptr) {
        error->code = sqlite3_errcode(db) & 0xFF;
        error->text = sqlite3_errmsg(db);
    }
    return false;
}

void BindPack(sqlite3_stmt* stmt, int first, const PackMinute& p) {
    sqlite3_bind_int(stmt, first, p.present ? 1 : 0);
    const std::array<int, 9> values{p.capacity, p.capacityMin, p.capacityMax,
                                    p.voltage,  p.voltageMin,  p.voltageMax,
                                    p.current,  p.temperature, p.remaining};
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (p.present) {
            sqlite3_bind_int(stmt, first + 1 + static_cast<int>(i), values[i]);
        } else {
            sqlite3_bind_null(stmt, first + 1 + static_cast<int>(i));
        }
    }
}

PackMinute ReadPack(sqlite3_stmt* stmt, int first) {
    PackMinute p;
    p.present = sqlite3_column_int(stmt, first) != 0;
    if (!p.present) {
        return p;
    }
    int* fields[] = {&p.capacity,   &p.capacityMin, &p.capacityMax, &p.voltage,  &p.voltageMin,
                     &p.voltageMax, &p.current,     &p.temperature, &p.remaining};
    for (int i = 0; i < 9; ++i) {
        *fields[i] = sqlite3_column_int(stmt, first + 1 + i);
    }
    return p;
}

std::string InsertMinuteSql() {
    std::string columns = "t, dc";
    std::string values = "?, ?";
    for (const char* pack : {"a_", "b_"}) {
        for (const char* column : kPackColumns) {
            columns += std::string(", ") + pack + column;
            values += ", ?";
        }
    }
    return "INSERT OR REPLACE INTO minutes (" + columns + ") VALUES (" + values + ")";
}

}  // namespace

void HistoryStore::Closer::operator()(sqlite3* db) const {
    sqlite3_close_v2(db);
}

std::optional<HistoryStore> HistoryStore::Open(const std::filesystem::path& file, Mode mode,
                                               StoreError* error) {
    sqlite3* raw = nullptr;
    const int flags =
        mode == Mode::kWrite ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY;
    const int opened = sqlite3_open_v2(file.c_str(), &raw, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    HistoryStore store(raw);
    if (opened != SQLITE_OK) {
        Fail(raw, error);
        return std::nullopt;
    }
    sqlite3_busy_timeout(raw, 2000);
    if (mode == Mode::kRead) {
        // A year is read in one go: mapped, its pages are not copied through the cache.
        // A file that is no database shows itself at the first read, not at the open.
        if (!store.Execute("PRAGMA mmap_size=268435456", error) ||
            !store.Execute("SELECT count(*) FROM sqlite_schema", error)) {
            return std::nullopt;
        }
        return store;
    }
    // The writer appends a row a minute: a small page cache keeps the daemon's memory small.
    if (!store.Execute("PRAGMA cache_size=-128", error) ||
        !store.Execute("PRAGMA journal_mode=WAL", error) ||
        !store.Execute("PRAGMA synchronous=FULL", error) || !store.Execute(kSchema, error)) {
        return std::nullopt;
    }
    return store;
}

bool HistoryStore::Execute(const char* sql, StoreError* error) const {
    if (sqlite3_exec(m_db.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        return Fail(m_db.get(), error);
    }
    return true;
}

bool HistoryStore::Append(const std::vector<MinuteRow>& rows,
                          const std::vector<StoredEvent>& events, StoreError* error) {
    sqlite3* db = m_db.get();
    if (!Execute("BEGIN IMMEDIATE", error)) {
        return false;
    }
    auto rollback = [&] {
        Fail(db, error);
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    };
    if (!rows.empty()) {
        Statement insert(db, InsertMinuteSql().c_str());
        if (!insert) {
            return rollback();
        }
        for (const MinuteRow& row : rows) {
            sqlite3_reset(insert.Get());
            sqlite3_bind_int64(insert.Get(), 1, row.minute);
            if (row.dcInput) {
                sqlite3_bind_int(insert.Get(), 2, *row.dcInput ? 1 : 0);
            } else {
                sqlite3_bind_null(insert.Get(), 2);
            }
            BindPack(insert.Get(), 3, row.packs[0]);
            BindPack(insert.Get(), 13, row.packs[1]);
            if (sqlite3_step(insert.Get()) != SQLITE_DONE) {
                return rollback();
            }
        }
    }
    if (!events.empty()) {
        Statement insert(db,
                         "INSERT INTO events (t, kind, pack, mark, text) VALUES (?, ?, ?, ?, ?)");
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
            if (sqlite3_step(insert.Get()) != SQLITE_DONE) {
                return rollback();
            }
        }
    }
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        return rollback();
    }
    return true;
}

std::optional<int> HistoryStore::PruneStep(std::time_t before, int limit, StoreError* error) {
    sqlite3* db = m_db.get();
    if (!Execute("BEGIN IMMEDIATE", error)) {
        return std::nullopt;
    }
    int deleted = 0;
    for (const char* sql :
         {"DELETE FROM minutes WHERE t IN (SELECT t FROM minutes WHERE t < ? ORDER BY t LIMIT ?)",
          "DELETE FROM events WHERE id IN (SELECT id FROM events WHERE t < ? ORDER BY id LIMIT "
          "?)"}) {
        Statement remove(db, sql);
        if (!remove) {
            break;
        }
        sqlite3_bind_int64(remove.Get(), 1, before);
        sqlite3_bind_int(remove.Get(), 2, limit);
        if (sqlite3_step(remove.Get()) != SQLITE_DONE) {
            Fail(db, error);
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            return std::nullopt;
        }
        deleted += sqlite3_changes(db);
    }
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        Fail(db, error);
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        return std::nullopt;
    }
    return deleted;
}

bool HistoryStore::Minutes(std::time_t since, std::time_t until,
                           const std::function<void(const MinuteRow&)>& each,
                           StoreError* error) const {
    Statement query(m_db.get(), "SELECT * FROM minutes WHERE t >= ? AND t < ? ORDER BY t");
    if (!query) {
        return Fail(m_db.get(), error);
    }
    sqlite3_bind_int64(query.Get(), 1, since);
    sqlite3_bind_int64(query.Get(), 2, until);
    int step;
    while ((step = sqlite3_step(query.Get())) == SQLITE_ROW) {
        MinuteRow row;
        row.minute = sqlite3_column_int64(query.Get(), 0);
        if (sqlite3_column_type(query.Get(), 1) != SQLITE_NULL) {
            row.dcInput = sqlite3_column_int(query.Get(), 1) != 0;
        }
        row.packs[0] = ReadPack(query.Get(), 2);
        row.packs[1] = ReadPack(query.Get(), 12);
        each(row);
    }
    return step == SQLITE_DONE || Fail(m_db.get(), error);
}

bool HistoryStore::Events(std::time_t since, std::time_t until,
                          const std::function<void(const StoredEvent&)>& each,
                          StoreError* error) const {
    Statement query(m_db.get(),
                    "SELECT t, kind, pack, mark, text FROM events WHERE t >= ? AND t < ? "
                    "ORDER BY t, id");
    if (!query) {
        return Fail(m_db.get(), error);
    }
    sqlite3_bind_int64(query.Get(), 1, since);
    sqlite3_bind_int64(query.Get(), 2, until);
    int step;
    auto text = [&](int column) {
        const unsigned char* value = sqlite3_column_text(query.Get(), column);
        return value == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(value));
    };
    while ((step = sqlite3_step(query.Get())) == SQLITE_ROW) {
        each({.time = sqlite3_column_int64(query.Get(), 0),
              .kind = text(1),
              .pack = text(2),
              .mark = sqlite3_column_int(query.Get(), 3),
              .text = text(4)});
    }
    return step == SQLITE_DONE || Fail(m_db.get(), error);
}

}  // namespace korvel::history
