#include "app/history_command.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "history/history_store.h"
#include "tests/support/temp_dir.h"

namespace korvel {
namespace {

std::string ReadAll(std::FILE* file) {
    std::string text;
    std::rewind(file);
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        text.append(buffer, got);
    }
    std::fclose(file);
    return text;
}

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
}

class HistoryCommandInZone : public testing::Test {
protected:
    void SetUp() override {
        ::setenv("TZ", "Europe/Berlin", 1);
        ::tzset();
        // Berlin's clocks go back at 01:00 UTC on 25 October 2026: a minute a row from
        // 00:00 to 02:00 UTC shows 02:00-02:59 twice.
        history::StoreError error;
        auto store =
            history::HistoryStore::Open(m_file, history::HistoryStore::Mode::kWrite, &error);
        ASSERT_TRUE(store) << error.text;
        std::vector<history::MinuteRow> rows;
        std::vector<history::StoredEvent> events;
        for (std::time_t t = kStart; t < kStart + 7200; t += 60) {
            rows.push_back({.minute = t, .dcInput = true});
            events.push_back({.time = t, .kind = "dc-on", .text = "DC Input On"});
        }
        ASSERT_TRUE(store->Append(rows, events, {}, &error)) << error.text;
    }
    void TearDown() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }

    static constexpr std::time_t kStart = 1792886400;  // 2026-10-25T00:00:00Z
    test::TempDir m_dir;
    std::filesystem::path m_file = m_dir.Path() / "history.db";
};

TEST_F(HistoryCommandInZone, ARepeatedLocalTimeIsItsFirstInstantAndSaysSo) {
    FrontOptions options;
    options.history = true;
    options.since = "2026-10-25T02:58";
    options.until = "2026-10-25T02:59";
    Printed printed = RunStatus(options, m_file, kStart + 7200);
    EXPECT_EQ(printed.status, 0);
    EXPECT_EQ(printed.out, "2026-10-25T02:58:00+02:00  DC on   A     -  B     -\n");
    EXPECT_NE(printed.err.find("--since: 2026-10-25T02:58:00 happens twice here; the first, "
                               "2026-10-25T02:58:00+02:00, is used"),
              std::string::npos)
        << printed.err;

    options.since = "2026-10-25T02:58+01:00";
    options.until = "2026-10-25T02:59+01:00";
    printed = RunStatus(options, m_file, kStart + 7200);
    EXPECT_EQ(printed.out, "2026-10-25T02:58:00+01:00  DC on   A     -  B     -\n");
    EXPECT_EQ(printed.err, "");
}

// What a script does with the export: every time read back by Python is the row's instant.
TEST_F(HistoryCommandInZone, CsvAndJsonTimesReadBackByPythonAreTheInstantsWritten) {
    for (const bool json : {false, true}) {
        FrontOptions options;
        options.events = true;
        options.csv = !json;
        options.json = json;
        const Printed printed = RunStatus(options, m_file, kStart + 7200);
        ASSERT_EQ(printed.status, 0) << printed.err;
        const auto exported = m_dir.Path() / "export";
        std::FILE* file = std::fopen(exported.c_str(), "w");
        std::fputs(printed.out.c_str(), file);
        std::fclose(file);
        const std::string read =
            json ? "import json,sys,datetime\n"
                   "rows=json.load(open(sys.argv[1]))\n"
                   "times=[r['time'] for r in rows]\n"
                 : "import csv,sys,datetime\n"
                   "times=[r['time'] for r in csv.DictReader(open(sys.argv[1]))]\n";
        const std::string script =
            read +
            "print(' '.join(str(int(datetime.datetime.fromisoformat(t).timestamp())) "
            "for t in times))\n";
        const std::string command = "/usr/bin/python3 -c \"" + script + "\" " + exported.string();
        std::FILE* python = ::popen(command.c_str(), "r");
        ASSERT_NE(python, nullptr);
        std::string instants;
        char buffer[4096];
        std::size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, python)) > 0) {
            instants.append(buffer, got);
        }
        ASSERT_EQ(::pclose(python), 0) << instants;
        std::string expected;
        for (std::time_t t = kStart; t < kStart + 7200; t += 60) {
            expected += (expected.empty() ? "" : " ") + std::to_string(t);
        }
        EXPECT_EQ(instants, expected + "\n") << (json ? "JSON" : "CSV");
    }
}

}  // namespace
}  // namespace korvel
