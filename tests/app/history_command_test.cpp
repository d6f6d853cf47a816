#include "app/history_command.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "history/history_export.h"
#include "history/history_store.h"
#include "tests/support/file_text.h"
#include "tests/support/temp_dir.h"

namespace korvel {
namespace {

using test::ReadAll;

struct Printed {
    int status;
    std::string out;
    std::string err;
};

Printed RunStatus(const FrontOptions& options, const std::filesystem::path& database,
                  std::time_t now = 0) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    const int status = HistoryCommand::Run(options, database, now, out, err);
    return {status, ReadAll(out), ReadAll(err)};
}

// Runs korvel-status --events on `database`; the exit status and what went to stderr.
std::pair<int, std::string> Events(const std::filesystem::path& database) {
    FrontOptions options;
    options.events = true;
    const Printed printed = RunStatus(options, database);
    return {printed.status, printed.err};
}

// As Events, as a user with no rights beyond a file's mode: root reads any file, so a
// root's test runs it in a child that has become nobody.
std::pair<int, std::string> EventsAsNobody(const std::filesystem::path& database) {
    if (::geteuid() != 0) {
        return Events(database);
    }
    std::FILE* err = std::tmpfile();
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(99);
        }
        FrontOptions options;
        options.events = true;
        std::FILE* out = std::fopen("/dev/null", "w");
        const int status = HistoryCommand::Run(options, database, 0, out, err);
        std::fflush(err);
        ::_exit(status);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadAll(err)};
}

// A range that ends before it begins is a mistake of the caller's, not an empty history.
TEST(HistoryCommand, AReversedRangeIsABadRequest) {
    test::TempDir dir;
    struct Case {
        bool history;
        std::optional<std::string> since;
        std::string until;
        std::string said;
    };
    for (const Case& c : {
             Case{false, "2026-12-17", "2026-12-16",
                  "korvel-status: --since (2026-12-17) is after --until (2026-12-16): nothing "
                  "lies between\n"},
             Case{true, std::nullopt, "2d",
                  "korvel-status: --since (a day ago) is after --until (2d): nothing lies "
                  "between\n"},
         }) {
        FrontOptions options;
        options.history = c.history;
        options.events = !c.history;
        options.since = c.since;
        options.until = c.until;
        const Printed printed = RunStatus(options, dir.Path() / "history.db", 1797429900);
        EXPECT_EQ(printed.status, 2) << c.until;
        EXPECT_EQ(printed.err, c.said);
        EXPECT_EQ(printed.out, "");
    }
}

// Each pack's gauge a point a day, as a table, CSV and JSON, the last year unless asked; a
// history where no pack was counted says so in the table.
TEST(HistoryCommand, HealthGivesEachPacksDailyFigureInEachFormat) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    test::TempDir dir;
    const auto file = dir.Path() / "history.db";
    constexpr std::time_t kNow = 1797429900;  // 2026-12-16T14:05:00Z
    {
        history::StoreError error;
        auto store = history::HistoryStore::Open(file, history::HistoryStore::Mode::kWrite, &error);
        ASSERT_TRUE(store) << error.text;
        std::vector<history::MinuteRow> rows;
        for (const auto& [t, pack, health] :
             {std::tuple{kNow - 400 * 86400, 0, 1000}, std::tuple{kNow - 30 * 86400, 0, 987},
              std::tuple{kNow - 30 * 86400 + 60, 1, 1000}, std::tuple{kNow - 60, 0, 961}}) {
            history::MinuteRow row{.minute = t, .dcInput = true};
            row.packs[pack] = {.present = true,
                               .capacity = 100,
                               .fullCharge = health * 5,
                               .health = health,
                               .cycles = 1207};
            rows.push_back(row);
        }
        ASSERT_TRUE(store->Append(rows, {}, {}, &error)) << error.text;
    }
    struct Case {
        bool csv, json;
        std::string printed;
    };
    for (const Case& c : {
             Case{false, false,
                  "time                       pack  health   full charge  cycles\n"
                  "2026-11-16T14:05:00+00:00  A      98.7 %   4.935 Ah    12.07\n"
                  "2026-11-16T14:06:00+00:00  B     100.0 %   5.000 Ah    12.07\n"
                  "2026-12-16T14:04:00+00:00  A      96.1 %   4.805 Ah    12.07\n"},
             Case{true, false,
                  "time,pack,full_charge,health,cycles\n"
                  "2026-11-16T14:05:00+00:00,A,4.935,98.7,12.07\n"
                  "2026-11-16T14:06:00+00:00,B,5.000,100.0,12.07\n"
                  "2026-12-16T14:04:00+00:00,A,4.805,96.1,12.07\n"},
             Case{false, true,
                  "[\n{\"time\":\"2026-11-16T14:05:00+00:00\",\"pack\":\"A\",\"full_charge\":4.935,"
                  "\"health\":98.7,\"cycles\":12.07},\n{\"time\":\"2026-11-16T14:06:00+00:00\","
                  "\"pack\":\"B\",\"full_charge\":5.000,\"health\":100.0,\"cycles\":12.07},\n"
                  "{\"time\":\"2026-12-16T14:04:00+00:00\",\"pack\":\"A\",\"full_charge\":4.805,"
                  "\"health\":96.1,\"cycles\":12.07}\n]\n"},
         }) {
        FrontOptions options;
        options.health = true;
        options.csv = c.csv;
        options.json = c.json;
        const Printed printed = RunStatus(options, file, kNow);
        EXPECT_EQ(printed.status, 0) << printed.err;
        EXPECT_EQ(printed.out, c.printed);
    }
    FrontOptions options;
    options.health = true;
    options.since = "2020-01-01";
    options.until = "2021-01-01";
    const Printed none = RunStatus(options, file, kNow);
    EXPECT_EQ(none.status, 0);
    EXPECT_NE(none.out.find("(no pack counted in that time"), std::string::npos) << none.out;
}

// A state folder the file system will not let it into, or a database it may not read,
// is a clear line and status 1, never an exception out of main.
TEST(HistoryCommand, FileSystemRefusalsAreALineAndStatusOne) {
    test::TempDir dir;
    std::filesystem::create_symlink(dir.Path() / "loop", dir.Path() / "loop");
    const auto looped = dir.Path() / "loop" / "history.db";
    EXPECT_EQ(Events(looped),
              (std::pair<int, std::string>{1, "korvel-status: cannot read the history at " +
                                                  looped.string() +
                                                  ": Too many levels of symbolic links\n"}));

    const auto [missingStatus, missingText] = Events(dir.Path() / "history.db");
    EXPECT_EQ(missingStatus, 1);
    EXPECT_NE(missingText.find("no history at"), std::string::npos) << missingText;

    // A database the user may not read is named as such, not as SQLite's "unable to open".
    const auto locked = dir.Path() / "locked.db";
    {
        history::StoreError error;
        ASSERT_TRUE(
            history::HistoryStore::Open(locked, history::HistoryStore::Mode::kWrite, &error));
    }
    std::filesystem::permissions(locked, std::filesystem::perms::owner_write);
    std::filesystem::permissions(dir.Path(), std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add);
    EXPECT_EQ(EventsAsNobody(locked),
              (std::pair<int, std::string>{1, "korvel-status: cannot read the history at " +
                                                  locked.string() + ": Permission denied\n"}));

    const auto folder = dir.Path() / "folder.db";
    std::filesystem::create_directory(folder);
    const auto [folderStatus, folderText] = Events(folder);
    EXPECT_EQ(folderStatus, 1);
    EXPECT_NE(folderText.find("cannot read the history at " + folder.string()), std::string::npos)
        << folderText;

    // What a disk that filled as the monitor started leaves: a file without tables.
    const auto empty = dir.Path() / "empty.db";
    std::ofstream(empty) << "";
    const auto [emptyStatus, emptyText] = Events(empty);
    EXPECT_EQ(emptyStatus, 1);
    EXPECT_NE(emptyText.find(": it holds no history yet"), std::string::npos) << emptyText;
    EXPECT_EQ(emptyText.find("no such table"), std::string::npos) << emptyText;
}

// Two zones whose clocks go back inside the stretch kept: an hour before the change to an
// hour after it, a row and a line a minute, so the repeated hour holds two of each time.
struct ZoneChange {
    const char* zone;
    std::time_t start;         // an hour before the change
    const char* repeated;      // a local time the clocks show twice
    const char* firstRow;      // its first instant's row, as printed
    const char* secondOffset;  // the offset of its second
    const char* secondRow;
};
void PrintTo(const ZoneChange& c, std::ostream* os) {
    *os << c.zone;
}

class HistoryCommandInZone : public testing::TestWithParam<ZoneChange> {
protected:
    void SetUp() override {
        ::setenv("TZ", GetParam().zone, 1);
        ::tzset();
        history::StoreError error;
        auto store =
            history::HistoryStore::Open(m_file, history::HistoryStore::Mode::kWrite, &error);
        ASSERT_TRUE(store) << error.text;
        std::vector<history::MinuteRow> rows;
        std::vector<history::StoredEvent> events;
        for (std::time_t t = Start(); t < End(); t += 60) {
            rows.push_back({.minute = t, .dcInput = true});
            events.push_back({.time = t, .kind = "dc-on", .text = "DC Input On"});
        }
        ASSERT_TRUE(store->Append(rows, events, {}, &error)) << error.text;
    }
    void TearDown() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    static std::time_t Start() { return GetParam().start; }
    static std::time_t End() { return GetParam().start + 7200; }

    test::TempDir m_dir;
    std::filesystem::path m_file = m_dir.Path() / "history.db";
};

TEST_P(HistoryCommandInZone, ARepeatedLocalTimeIsItsFirstInstantAndSaysSo) {
    const ZoneChange& z = GetParam();
    const std::string repeated = z.repeated;
    const std::string next = repeated.substr(0, 15) + "9";  // a minute on
    FrontOptions options;
    options.history = true;
    options.since = repeated;
    options.until = next;
    Printed printed = RunStatus(options, m_file, End());
    EXPECT_EQ(printed.status, 0);
    const std::string header = history::HistoryExport::TextHeader() + "\n";
    EXPECT_EQ(printed.out, header + z.firstRow + "\n");
    EXPECT_NE(printed.err.find("--since: " + repeated + ":00 happens twice here; the first, " +
                               std::string(z.firstRow).substr(0, 25) + ", is used"),
              std::string::npos)
        << printed.err;

    options.since = repeated + z.secondOffset;
    options.until = next + z.secondOffset;
    printed = RunStatus(options, m_file, End());
    EXPECT_EQ(printed.out, header + z.secondRow + "\n");
    EXPECT_EQ(printed.err, "");
}

// What a script does with an export: every time read back by Python is the instant
// written, through the repeated hour.
TEST_P(HistoryCommandInZone, CsvAndJsonTimesReadBackByPythonAreTheInstantsWritten) {
    std::string expected;
    for (std::time_t t = Start(); t < End(); t += 60) {
        expected += (expected.empty() ? "" : " ") + std::to_string(t);
    }
    for (const bool events : {false, true}) {
        for (const bool json : {false, true}) {
            FrontOptions options;
            options.history = !events;
            options.events = events;
            options.csv = !json;
            options.json = json;
            const Printed printed = RunStatus(options, m_file, End());
            ASSERT_EQ(printed.status, 0) << printed.err;
            const auto exported = m_dir.Path() / "export";
            std::FILE* file = std::fopen(exported.c_str(), "w");
            std::fputs(printed.out.c_str(), file);
            std::fclose(file);
            const std::string read =
                json ? "import json,sys,datetime\n"
                       "times=[r['time'] for r in json.load(open(sys.argv[1]))]\n"
                     : "import csv,sys,datetime\n"
                       "times=[r['time'] for r in csv.DictReader(open(sys.argv[1]))]\n";
            const std::string script =
                read +
                "print(' '.join(str(int(datetime.datetime.fromisoformat(t).timestamp())) "
                "for t in times))\n";
            const std::string command =
                "/usr/bin/python3 -c \"" + script + "\" " + exported.string();
            std::FILE* python = ::popen(command.c_str(), "r");
            ASSERT_NE(python, nullptr);
            std::string instants;
            char buffer[4096];
            std::size_t got;
            while ((got = std::fread(buffer, 1, sizeof buffer, python)) > 0) {
                instants.append(buffer, got);
            }
            ASSERT_EQ(::pclose(python), 0) << instants;
            EXPECT_EQ(instants, expected + "\n")
                << (events ? "events as " : "minutes as ") << (json ? "JSON" : "CSV");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Zones, HistoryCommandInZone,
    testing::Values(
        // Berlin: back from 03:00 +02:00 to 02:00 +01:00 at 01:00 UTC on 25 October 2026.
        ZoneChange{"Europe/Berlin", 1792886400, "2026-10-25T02:58",
                   "2026-10-25T02:58:00+02:00  DC on   A     -  B     -", "+01:00",
                   "2026-10-25T02:58:00+01:00  DC on   A     -  B     -"},
        // New York: back from 02:00 -04:00 to 01:00 -05:00 at 06:00 UTC on 1 November 2026.
        ZoneChange{"America/New_York", 1793509200, "2026-11-01T01:58",
                   "2026-11-01T01:58:00-04:00  DC on   A     -  B     -", "-05:00",
                   "2026-11-01T01:58:00-05:00  DC on   A     -  B     -"}));

}  // namespace
}  // namespace korvel
