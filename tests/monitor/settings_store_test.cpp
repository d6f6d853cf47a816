/*
 * Checks a store that keeps named integers as NAME=NUMBER lines in a file called settings, using
 * temporary directories. The file is the state shared between store objects and between processes:
 * what one writes, another on the same directory must read. The parameterised test puts a bad file
 * in place before the store is made, then follows the problem message, the read and the write in
 * that order. Two tests fork, one to meet a file its user may not read, the other to kill a writer
 * in mid-loop and examine what it left.
 */
#include "platform/settings_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include "tests/support/temp_dir.h"

namespace korvel {
namespace {

TEST(SettingsStore, KeepsNamedValuesAcrossInstances) {
    test::TempDir dir;
    // The state directory does not exist yet: reading gives no value, and the first write below
    // has to create it.
    EXPECT_FALSE(SettingsStore(dir.Path() / "state").Read("VALUE").has_value());
    SettingsStore store(dir.Path() / "state");
    ASSERT_TRUE(store.Write("VALUE", 7));
    ASSERT_TRUE(store.Write("LowCapacity", 20));
    ASSERT_TRUE(store.Write("VALUE", -3));
    // The first store is still alive here, so the values must already be in the file and not wait
    // for its destructor.
    SettingsStore again(dir.Path() / "state");
    EXPECT_EQ(again.Read("VALUE"), -3);
    EXPECT_EQ(again.Read("LowCapacity"), 20);
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "state" / "settings.new"));
}

TEST(SettingsStore, DamagedLinesAreIgnored) {
    test::TempDir dir;
    // Both VALUE lines are bad, and 9x must not pass as 9 merely because it starts with a digit.
    // The good line between them still counts.
    std::ofstream(dir.Path() / "settings") << "VALUE=abc\nLowCapacity=12\ngarbage\n=5\nVALUE=9x\n";
    SettingsStore store(dir.Path());
    EXPECT_FALSE(store.Read("VALUE").has_value());
    EXPECT_EQ(store.Read("LowCapacity"), 12);
    // Such names could not be read back: BAD=NAME=1 has two places to split, and an empty name
    // would write a line like the =5 above.
    EXPECT_FALSE(store.Write("BAD=NAME", 1));
    EXPECT_FALSE(store.Write("", 1));
}

TEST(SettingsStore, UnwritableDirectoryFailsWithoutHarm) {
    test::TempDir dir;
    std::ofstream(dir.Path() / "file") << "x";
    // The parent of this directory is a regular file, so it cannot be created by anyone. Taking
    // away permissions would not do, as root ignores them.
    SettingsStore store(dir.Path() / "file" / "sub");
    EXPECT_FALSE(store.Write("VALUE", 1));
}

// Reads the bytes unchanged. A file that cannot be opened gives an empty string, not an error, so
// callers compare the result with text they expect.
std::string Contents(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

struct DamagedFile {
    const char* name;
    // Creates the bad entry at the given path, which need not be a regular file.
    std::function<void(const std::filesystem::path&)> make;
    const char* problem;  // in the message
    bool replaceable;     // may a changed setting replace it
};

// GoogleTest finds this by overload and prints the case's name in failures instead of the raw
// bytes of the struct.
void PrintTo(const DamagedFile& c, std::ostream* os) {
    *os << c.name;
}

class DamagedSettingsFile : public testing::TestWithParam<DamagedFile> {};

TEST_P(DamagedSettingsFile, GivesAClearMessageAndTheDefaultsAndIsKeptUntilAChange) {
    test::TempDir dir;
    const auto file = dir.Path() / "settings";
    GetParam().make(file);
    struct stat before {};
    // lstat looks at the entry itself, and its inode and mode are the reference for the comparison
    // after the write.
    ASSERT_EQ(::lstat(file.c_str(), &before), 0);
    // Only a regular file is read, since opening the FIFO here would block the test itself.
    const std::string bytes = S_ISREG(before.st_mode) ? Contents(file) : "";

    SettingsStore store(dir.Path());
    const auto problem = store.Problem();
    ASSERT_TRUE(problem.has_value());
    EXPECT_NE(problem->find(file.string() + ": "), std::string::npos) << *problem;
    EXPECT_NE(problem->find(GetParam().problem), std::string::npos) << *problem;
    EXPECT_FALSE(store.Read("LowCapacity").has_value()) << "the default applies";

    EXPECT_EQ(store.Write("LowCapacity", 20), GetParam().replaceable);
    struct stat after {};
    ASSERT_EQ(::lstat(file.c_str(), &after), 0);
    if (GetParam().replaceable) {
        EXPECT_EQ(store.Read("LowCapacity"), 20);
    } else {
        // An unchanged inode shows that the entry is the very same one, not a new file under the
        // old name.
        EXPECT_EQ(after.st_ino, before.st_ino) << "never replaced";
        EXPECT_EQ(after.st_mode, before.st_mode);
        if (S_ISREG(after.st_mode)) {
            EXPECT_EQ(Contents(file), bytes);
        }
    }
}

// The names become suffixes of the test names, so they must be unique and made only of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Files, DamagedSettingsFile,
    testing::Values(DamagedFile{"empty", [](const auto& f) { std::ofstream{f}; }, "empty", true},
                    DamagedFile{"binary_garbage",
                                [](const auto& f) {
                                    // The length is given because the data holds a zero byte, at
                                    // which a plain C string would end after 4 of the 9 bytes. The
                                    // literal is split because the E would otherwise be taken as a
                                    // further hex digit of the escape before it.
                                    std::ofstream(f, std::ios::binary) << std::string(
                                        "\x7f"
                                        "ELF\0\x01\xff=\n",
                                        9);
                                },
                                "line 1 is not NAME=NUMBER", true},
                    DamagedFile{"huge",
                                [](const auto& f) {
                                    // Every line is well formed, so size is the only ground for
                                    // refusing the file: 20000 lines come to 348,890 bytes.
                                    std::ofstream out(f);
                                    for (int i = 0; i < 20000; ++i) {
                                        out << "LowCapacity=" << i << "\n";
                                    }
                                },
                                "too large", false},
                    DamagedFile{"directory",
                                [](const auto& f) { std::filesystem::create_directory(f); },
                                "not a regular file", false},
                    // Reading a FIFO would wait for a writer forever.
                    DamagedFile{"fifo", [](const auto& f) { ::mkfifo(f.c_str(), 0600); },
                                "not a regular file", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SettingsStore, UnreadableFileIsNeitherReadNorReplaced) {
    test::TempDir dir;
    const auto file = dir.Path() / "settings";
    std::ofstream(file) << "LowCapacity=30\n";
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    // Any user may create and rename files in this directory, so the system would not stop a
    // replacement: the store has to refuse it by itself.
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0777), 0);
    // Root reads every file: the store runs as another user in a child process.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Root changes to another user, for whom the 0600 file is closed; any other user takes all
        // permissions off their own file. The child leaves by _exit throughout, so it neither
        // removes the parent's directory nor runs the test framework's clean-up.
        if (::geteuid() == 0 ? ::setuid(65534) != 0 : ::chmod(file.c_str(), 0) != 0) {
            ::_exit(10);
        }
        SettingsStore store(dir.Path());
        const auto problem = store.Problem();
        if (!problem || problem->find("cannot be read: Permission denied") == std::string::npos) {
            ::_exit(12);
        }
        if (store.Read("LowCapacity").has_value()) {
            ::_exit(13);
        }
        ::_exit(store.Write("LowCapacity", 40) ? 14 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The exit status has a meaning only after a normal exit, so a child ended by a signal must
    // fail here first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10 set-up, 12 message, 13 read, 14 replaced";
    ::chmod(file.c_str(), 0600);
    // The mode had to be put back to 0600 first: a child not run by root sets it to 0, and the
    // parent would then read an empty string.
    EXPECT_EQ(Contents(file), "LowCapacity=30\n");
}

TEST(SettingsStore, UnchangedValueLeavesTheFileAlone) {
    test::TempDir dir;
    SettingsStore store(dir.Path());
    ASSERT_TRUE(store.Write("VALUE", 3));
    struct stat before {};
    ::stat(store.FilePath().c_str(), &before);
    // Writing the value already stored counts as success, though nothing is written.
    ASSERT_TRUE(store.Write("VALUE", 3));
    struct stat after {};
    ::stat(store.FilePath().c_str(), &after);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_FALSE(store.Problem().has_value());
}

// A writer killed at a random moment, again and again: the file is always the old one or
// the new one, whole.
TEST(SettingsStore, WriterKilledAtRandomMomentsNeverLeavesATornFile) {
    test::TempDir dir;
    SettingsStore store(dir.Path());
    ASSERT_TRUE(store.Write("LowCapacity", 5));
    ASSERT_TRUE(store.Write("VALUE", 0));
    // A fixed seed repeats the same delays on each run, but where a kill lands in the writer still
    // depends on scheduling.
    std::mt19937 random(1216);
    std::int32_t lastSeen = 0;
    int kills = 0;
    for (int round = 0; round < 1000; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            SettingsStore writer(dir.Path());
            // The loop has no end but SIGKILL. It starts above the last value seen, so values only
            // grow over the rounds and an older file coming back would show as a smaller number.
            for (std::int32_t value = lastSeen + 1;; ++value) {
                writer.Write("VALUE", value);
            }
        }
        ::usleep(std::uniform_int_distribution<useconds_t>(0, 3000)(random));
        ::kill(child, SIGKILL);
        int status = 0;
        // Waiting reaps the child and makes sure that it can no longer touch the file when the
        // checks below read it.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        kills += WIFSIGNALED(status) ? 1 : 0;

        const std::string text = Contents(store.FilePath());
        ASSERT_FALSE(store.Problem().has_value()) << "round " << round << ": \"" << text << "\"";
        // The writer never sets this name, so finding it proves that each rewrite carries the
        // other values along. The parent's store dates from before the forks and must therefore
        // notice changes made by another process.
        ASSERT_EQ(store.Read("LowCapacity"), 5) << "round " << round << ": \"" << text << "\"";
        const auto value = store.Read("VALUE");
        ASSERT_TRUE(value.has_value()) << "round " << round;
        // Equal is allowed, as the kill may come before the child's first write is complete.
        ASSERT_GE(*value, lastSeen) << "never an older file than one seen";
        lastSeen = *value;
    }
    std::printf("settings writer killed %d times, %d values written in all, never torn\n", kills,
                lastSeen);
}

TEST(SettingsStore, DirectoryComesFromTheEnvironment) {
    ::setenv("KORVEL_STATE_DIR", "/somewhere/state", 1);
    // The variable is taken as the directory itself, with nothing appended.
    EXPECT_EQ(SettingsStore::DefaultDirectory(), "/somewhere/state");
    ::unsetenv("KORVEL_STATE_DIR");
}

}  // namespace
}  // namespace korvel
