// The network server's users file, in the format of NUT's upsd.users.

#include "nut/nut_users.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <ostream>

#include "tests/support/temp_dir.h"

namespace korvel::nut {
namespace {

TEST(NutUsers, RolesGrantTheirActions) {
    std::string error;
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
)",
                                       &error);
    ASSERT_TRUE(users) << error;
    EXPECT_EQ(users->Count(), 3u);
    EXPECT_TRUE(users->Allows("monuser", "secret", "LOGIN"));
    EXPECT_TRUE(users->Allows("monuser", "secret", "PRIMARY"));
    EXPECT_TRUE(users->Allows("monuser", "secret", "FSD"));
    EXPECT_TRUE(users->Allows("remote", "two words", "LOGIN"));
    EXPECT_FALSE(users->Allows("remote", "two words", "FSD"));
    EXPECT_TRUE(users->Allows("helper", "h", "FSD"));
    EXPECT_FALSE(users->Allows("helper", "h", "LOGIN"));
    EXPECT_FALSE(users->Allows("monuser", "secreT", "LOGIN"));
    EXPECT_FALSE(users->Allows("monuser", "secret ", "LOGIN"));
    EXPECT_FALSE(users->Allows("monuser", "", "LOGIN"));
    EXPECT_FALSE(users->Allows("nobody", "secret", "LOGIN"));
}

TEST(NutUsers, UserWithoutPasswordNeverGetsIn) {
    std::string error;
    const auto users = NutUsers::Parse("[open]\n  upsmon primary\n", &error);
    ASSERT_TRUE(users) << error;
    EXPECT_FALSE(users->Allows("open", "", "LOGIN"));
}

struct BadFileCase {
    const char* name;
    const char* text;
    const char* error;
};
void PrintTo(const BadFileCase& c, std::ostream* os) {
    *os << c.name;
}

class BadUsersFiles : public testing::TestWithParam<BadFileCase> {};

TEST_P(BadUsersFiles, AreRefusedNamingTheLine) {
    std::string error;
    EXPECT_FALSE(NutUsers::Parse(GetParam().text, &error));
    EXPECT_EQ(error, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadUsersFiles,
    testing::Values(
        BadFileCase{"setting_before_section", "password = x\n",
                    "line 1: a setting before the first [user] section"},
        BadFileCase{"bad_section", "[a b]\n", "line 1: a section is [name]"},
        BadFileCase{"bad_role", "[a]\nupsmon boss\n", "line 2: upsmon takes primary or secondary"},
        BadFileCase{"unknown_key", "[a]\ncolour = red\n", "line 2: unknown setting colour"},
        BadFileCase{"no_value", "[a]\npassword\n", "line 2: expected key = value"},
        BadFileCase{"open_quote", "[a]\npassword = \"x\n", "line 2: unbalanced quote"}),
    [](const testing::TestParamInfo<BadFileCase>& info) { return std::string(info.param.name); });

TEST(NutUsers, FileOthersMayReadIsRefusedAndItsOwnersIsRead) {
    test::TempDir dir;
    const auto file = dir.Path() / "upsd.users";
    std::ofstream(file) << "[a]\npassword = p\nupsmon secondary\n";
    std::string error;
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    EXPECT_FALSE(NutUsers::Load(file, &error));
    EXPECT_NE(error.find("other users can read it"), std::string::npos) << error;
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    const auto users = NutUsers::Load(file, &error);
    ASSERT_TRUE(users) << error;
    EXPECT_TRUE(users->Allows("a", "p", "LOGIN"));
    EXPECT_FALSE(NutUsers::Load(dir.Path() / "missing", &error));
}

}  // namespace
}  // namespace korvel::nut
