// The network server's users file, in the format of NUT's upsd.users.

#include "nut/nut_users.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <ostream>
#include <vector>

#include "tests/support/temp_dir.h"

namespace korvel::nut {
namespace {

// The upsmon role and the actions line are separate grants. A master gets LOGIN, PRIMARY and FSD,
// and a slave gets LOGIN without FSD. The helper, with no upsmon line, gets FSD from its actions
// yet no LOGIN, so a right password alone does not let a user log in.
TEST(NutUsers, RolesGrantTheirActions) {
    const auto users = NutUsers::Parse(R"(
[monuser]
    password = secret
    upsmon master
[remote]
    password="two words"   # quoted, no blanks around =
    upsmon slave
[helper]
    password = h
    actions = fsd
    instcmds = ALL
)");
    ASSERT_TRUE(users) << users.Error().Describe();
    EXPECT_EQ(users->Count(), 3u);
    EXPECT_TRUE(users->Allows("monuser", "secret", "LOGIN"));
    EXPECT_TRUE(users->Allows("monuser", "secret", "PRIMARY"));
    EXPECT_TRUE(users->Allows("monuser", "secret", "FSD"));
    EXPECT_TRUE(users->Allows("remote", "two words", "LOGIN"));
    EXPECT_FALSE(users->Allows("remote", "two words", "FSD"));
    EXPECT_TRUE(users->Allows("helper", "h", "FSD"));
    EXPECT_FALSE(users->Allows("helper", "h", "LOGIN"));
    // Passwords must match exactly: a change of case, a trailing blank or an empty string each
    // fail, and an unknown user fails even with a password that is right for another.
    EXPECT_FALSE(users->Allows("monuser", "secreT", "LOGIN"));
    EXPECT_FALSE(users->Allows("monuser", "secret ", "LOGIN"));
    EXPECT_FALSE(users->Allows("monuser", "", "LOGIN"));
    EXPECT_FALSE(users->Allows("nobody", "secret", "LOGIN"));
}

// A section with no password still parses, but a missing password is not the same as an empty one:
// offering "" must not match it, whatever role the section names.
TEST(NutUsers, UserWithoutPasswordNeverGetsIn) {
    const auto users = NutUsers::Parse("[open]\n  upsmon primary\n");
    ASSERT_TRUE(users) << users.Error().Describe();
    EXPECT_FALSE(users->Allows("open", "", "LOGIN"));
}

struct BadFileCase {
    const char* name;
    const char* text;
    // The whole text of Describe(), compared for equality, so the line number and the wording are
    // both fixed here.
    const char* error;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name; without it a
// failure would show the struct as raw bytes.
void PrintTo(const BadFileCase& c, std::ostream* os) {
    *os << c.name;
}

class BadUsersFiles : public testing::TestWithParam<BadFileCase> {};

TEST_P(BadUsersFiles, AreRefusedNamingTheLine) {
    const auto users = NutUsers::Parse(GetParam().text);
    ASSERT_FALSE(users);
    EXPECT_EQ(users.Error().Describe(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadUsersFiles,
    testing::Values(BadFileCase{"setting_before_section", "password = x\n",
                                "line 1: a setting before the first [user] section"},
                    BadFileCase{"bad_section", "[a b]\n", "line 1: a section is [name]"},
                    BadFileCase{"no_value", "[a]\npassword\n", "line 2: expected key = value"},
                    BadFileCase{"open_quote", "[a]\npassword = \"x\n", "line 2: unbalanced quote"}),
    [](const testing::TestParamInfo<BadFileCase>& info) { return std::string(info.param.name); });

// What upsd takes, this server takes the same way.
struct UpsdFileCase {
    const char* name;
    const char* text;
    const char* password;
    // Whether FSD is expected; LOGIN is expected in either case.
    bool primary;
};
void PrintTo(const UpsdFileCase& c, std::ostream* os) {
    *os << c.name;
}

class UpsdUsersFiles : public testing::TestWithParam<UpsdFileCase> {};

TEST_P(UpsdUsersFiles, AreReadAsUpsdReadsThem) {
    std::vector<std::string> warnings;
    const auto users = NutUsers::Parse(GetParam().text, &warnings);
    ASSERT_TRUE(users) << users.Error().Describe();
    // The message is evaluated only when the check fails, so front() is never called on an empty
    // vector.
    EXPECT_TRUE(warnings.empty()) << warnings.front();
    EXPECT_TRUE(users->Allows("u", GetParam().password, "LOGIN"));
    EXPECT_EQ(users->Allows("u", GetParam().password, "FSD"), GetParam().primary);
}

// A # inside quotes belongs to the password while one after them starts a comment, and only the
// first = separates key from value, so "password = a=b" gives "a=b". Keys and roles are read in
// any case, and upsmon works with or without an =.
INSTANTIATE_TEST_SUITE_P(
    Files, UpsdUsersFiles,
    testing::Values(
        UpsdFileCase{"hash_in_quotes",
                     "[u]\npassword = \"abc#def\"  # a comment\nupsmon secondary\n", "abc#def",
                     false},
        UpsdFileCase{"upsmon_assigned", "[u]\npassword = p\nupsmon = primary\n", "p", true},
        UpsdFileCase{"upsmon_packed", "[u]\npassword=p\nupsmon=master\n", "p", true},
        UpsdFileCase{"role_in_capitals", "[u]\npassword = p\nupsmon PRIMARY\n", "p", true},
        UpsdFileCase{"key_in_capitals", "[u]\nPassword = x\nUPSMON slave\n", "x", false},
        UpsdFileCase{"equals_in_password", "[u]\npassword = a=b\nupsmon secondary\n", "a=b",
                     false}),
    [](const testing::TestParamInfo<UpsdFileCase>& info) { return std::string(info.param.name); });

TEST(NutUsers, WhatUpsdIgnoresIsAWarningAndTheRestIsRead) {
    std::vector<std::string> warnings;
    const auto users = NutUsers::Parse(
        "[u]\npassword = p\nallowfrom = localhost\ncolour = red\nupsmon boss\nupsmon "
        "secondary\n",
        &warnings);
    ASSERT_TRUE(users) << users.Error().Describe();
    EXPECT_TRUE(users->Allows("u", "p", "LOGIN"));
    EXPECT_FALSE(users->Allows("u", "p", "PRIMARY"));
    // Stops the test here on a wrong count, since the lines below index the vector; warnings come
    // in the order of the file.
    ASSERT_EQ(warnings.size(), 3u);
    EXPECT_EQ(warnings[0],
              "line 3: allowfrom is no longer used (a firewall decides who may connect); ignored");
    EXPECT_EQ(warnings[1], "line 4: unknown setting colour; ignored");
    EXPECT_EQ(warnings[2], "line 5: upsmon takes primary or secondary; ignored");
}

// SET comes from actions and instant commands from instcmds, and neither implies the other: buzzer
// may run its two commands but not SET, and watcher's upsmon role brings neither.
TEST(NutUsers, RightsToChangeTheModule) {
    const auto users = NutUsers::Parse(R"(
[admin]
    password = a
    actions = SET
    instcmds = ALL
[buzzer]
    password = b
    instcmds = beeper.disable beeper.enable
[watcher]
    password = w
    upsmon secondary
)");
    ASSERT_TRUE(users) << users.Error().Describe();
    EXPECT_TRUE(users->Allows("admin", "a", "SET"));
    EXPECT_TRUE(users->AllowsCommand("admin", "a", "korvel.lan.disable"));
    // ALL would cover this command, but "b" is buzzer's password, not admin's.
    EXPECT_FALSE(users->AllowsCommand("admin", "b", "beeper.disable"));
    EXPECT_TRUE(users->AllowsCommand("buzzer", "b", "beeper.disable"));
    // Command names match in any case, unlike passwords.
    EXPECT_TRUE(users->AllowsCommand("buzzer", "b", "BEEPER.ENABLE"));
    EXPECT_FALSE(users->AllowsCommand("buzzer", "b", "beeper.toggle"));
    EXPECT_FALSE(users->Allows("buzzer", "b", "SET"));
    EXPECT_FALSE(users->Allows("watcher", "w", "SET"));
    EXPECT_FALSE(users->AllowsCommand("watcher", "w", "beeper.disable"));
}

// Why `file` is refused; empty when it is read.
std::string RefusalOf(const std::filesystem::path& file) {
    const auto users = NutUsers::Load(file);
    return users ? std::string() : users.Error().Describe();
}

TEST(NutUsers, FileOthersMayReadIsRefusedAndItsOwnersIsRead) {
    test::TempDir dir;
    const auto file = dir.Path() / "upsd.users";
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // file is loaded.
    std::ofstream(file) << "[a]\npassword = p\nupsmon secondary\n";
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    EXPECT_NE(RefusalOf(file).find("other users can read it"), std::string::npos)
        << RefusalOf(file);
    // Without the group's read bit, the read bit for others is enough for a refusal.
    ASSERT_EQ(::chmod(file.c_str(), 0604), 0);
    EXPECT_NE(RefusalOf(file), "");
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    const auto users = NutUsers::Load(file);
    ASSERT_TRUE(users) << users.Error().Describe();
    EXPECT_TRUE(users->Allows("a", "p", "LOGIN"));
    EXPECT_EQ(RefusalOf(dir.Path() / "missing"),
              (dir.Path() / "missing").string() + ": no such file");
    // A folder where the file should be is said to be one, not to be missing.
    std::filesystem::create_directory(dir.Path() / "folder");
    EXPECT_EQ(RefusalOf(dir.Path() / "folder"),
              (dir.Path() / "folder").string() + ": a folder, not a file");
}

// NUT's own upsd.users is 0640 with the group nut: read by the service when the group is
// its own (or root's), refused with advice that agrees when it is anyone else's.
TEST(NutUsers, GroupMayReadWhenItIsTheServicesOwn) {
    test::TempDir dir;
    const auto file = dir.Path() / "upsd.users";
    std::ofstream(file) << "[a]\npassword = p\nupsmon secondary\n";
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    // An owner of -1 leaves the owner as it is. The group is set outright because a new file can
    // inherit its folder's group instead of the process's.
    ASSERT_EQ(::chown(file.c_str(), static_cast<uid_t>(-1), ::getegid()), 0);
    EXPECT_EQ(RefusalOf(file), "");
    if (::geteuid() != 0) {
        GTEST_SKIP() << "giving the file another group needs root";
    }
    // The mode stays 0640, so only the change of group can turn the accepted file into a refused
    // one.
    ASSERT_EQ(::chown(file.c_str(), static_cast<uid_t>(-1), 12345), 0);
    const std::string refusal = RefusalOf(file);
    EXPECT_NE(refusal.find("the users of its group can read it"), std::string::npos) << refusal;
    EXPECT_NE(refusal.find("640 with the group root or the service's own"), std::string::npos);
}

// The file says who may power every host off: a file or folder anyone but root (or the
// service) can change is refused, however it reads.
TEST(NutUsers, FileOthersMayChangeIsRefused) {
    test::TempDir dir;
    // A folder of its own, so that its mode can be varied without touching the temporary directory
    // around it.
    const auto folder = dir.Path() / "etc";
    std::filesystem::create_directory(folder);
    const auto file = folder / "upsd.users";
    std::ofstream(file) << "[a]\npassword = p\nupsmon primary\n";
    constexpr uid_t kNobody = 65534;
    struct Case {
        mode_t fileMode;
        mode_t folderMode;
        uid_t owner;  // of the file
        // The full expected message; empty when the file must be read.
        std::string refusal;
    };
    // With 0622 both the group and everyone can write, and the message names the wider of the two.
    // The 0777 folder is refused although the file is 0600, because whoever can write to a folder
    // can replace the files in it.
    std::vector<Case> cases{
        {0600, 0755, ::geteuid(), ""},
        {0620, 0755, ::geteuid(),
         file.string() + ": other users can change it (writable by its group)"},
        {0622, 0755, ::geteuid(),
         file.string() + ": other users can change it (writable by every user)"},
        {0602, 0755, ::geteuid(),
         file.string() + ": other users can change it (writable by every user)"},
        {0600, 0777, ::geteuid(),
         file.string() + ": other users can change the folder " + folder.string() +
             " (writable by every user)"},
        {0600, 01777, ::geteuid(), ""},  // sticky: nobody but the owner replaces it
    };
    if (::geteuid() == 0) {  // only root gives files away
        cases.push_back({0600, 0755, kNobody,
                         file.string() + ": other users can change it (owned by another user)"});
    }
    // Each round sets both modes and the owner anew, so no case depends on the one before it.
    // Giving the file to its present owner needs no root, and a group of -1 keeps the group.
    for (const Case& c : cases) {
        ASSERT_EQ(::chmod(file.c_str(), c.fileMode), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
        ASSERT_EQ(::chown(file.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
        EXPECT_EQ(RefusalOf(file), c.refusal) << std::oct << c.fileMode << " " << c.folderMode;
    }
}

}  // namespace
}  // namespace korvel::nut
