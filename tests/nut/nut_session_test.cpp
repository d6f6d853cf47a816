// One client's conversation in NUT's network protocol, line by line, against a host whose
// status and users the tests set.

#include "nut/nut_session.h"

#include <gtest/gtest.h>

#include <ostream>

#include "nut/nut_words.h"

namespace korvel::nut {
namespace {

using Lines = std::vector<std::string>;

const char* const kUsersFile = R"(# who may do what
[admin]
    password = "pass word"
    upsmon primary
[watcher]
    password = sec
    upsmon secondary
[nobody]
    password = x
)";

class FakeHost final : public SessionHost {
public:
    FakeHost() {
        std::string error;
        users = NutUsers::Parse(kUsersFile, &error);
        status.answering = true;
        status.snapshot.dcInput = true;
        status.snapshot.present = {true, false};
        status.snapshot.values[0].capacity = 87;
        status.lowThreshold = 5;
    }
    ModuleStatus Status() const override { return status; }
    const NutUsers* Users() const override { return users ? &*users : nullptr; }
    void SetForcedShutdown(const std::string& by) override { fsdBy = by; }
    int Logins() const override { return 2; }
    std::vector<std::string> LoggedInPeers() const override { return {"10.0.0.7", "::1"}; }

    ModuleStatus status;
    std::optional<NutUsers> users;
    std::string fsdBy;
};

// Runs `requests` through one session and gathers every reply line.
Lines Converse(FakeHost& host, const Lines& requests, bool* closed = nullptr) {
    NutSession session(host, "192.0.2.9");
    Lines replies;
    for (const std::string& request : requests) {
        NutSession::Reply reply = session.Handle(request);
        replies.insert(replies.end(), reply.lines.begin(), reply.lines.end());
        if (closed != nullptr) {
            *closed = reply.close;
        }
    }
    return replies;
}

struct ExchangeCase {
    const char* name;
    Lines requests;
    Lines replies;
};
void PrintTo(const ExchangeCase& c, std::ostream* os) {
    *os << c.name;
}

class Exchanges : public testing::TestWithParam<ExchangeCase> {};

TEST_P(Exchanges, AnswerAsTheProtocolSays) {
    FakeHost host;
    EXPECT_EQ(Converse(host, GetParam().requests), GetParam().replies);
}

INSTANTIATE_TEST_SUITE_P(
    Session, Exchanges,
    testing::Values(
        ExchangeCase{"versions",
                     {"NETVER", "VER"},
                     {"1.3", "korvel-monitor " KORVEL_VERSION " (NUT network protocol 1.3)"}},
        ExchangeCase{
            "list_ups",
            {"LIST UPS"},
            {"BEGIN LIST UPS", "UPS korvel \"Korvel battery backup module\"", "END LIST UPS"}},
        ExchangeCase{"get_var",
                     {"GET VAR korvel battery.charge", "GET VAR korvel ups.status"},
                     {"VAR korvel battery.charge \"87\"", "VAR korvel ups.status \"OL\""}},
        ExchangeCase{"quoted_words",
                     {"GET VAR \"korvel\" \"battery.charge\""},
                     {"VAR korvel battery.charge \"87\""}},
        ExchangeCase{"unknown_ups",
                     {"GET VAR other battery.charge", "LIST VAR other", "LOGIN other"},
                     {"ERR UNKNOWN-UPS", "ERR UNKNOWN-UPS", "ERR USERNAME-REQUIRED"}},
        ExchangeCase{"unknown_variable",
                     {"GET VAR korvel input.voltage", "GET TYPE korvel nope"},
                     {"ERR VAR-NOT-SUPPORTED", "ERR VAR-NOT-SUPPORTED"}},
        ExchangeCase{"absent_pack_has_no_values",
                     {"GET VAR korvel battery.pack.b.charge"},
                     {"ERR VAR-NOT-SUPPORTED"}},
        ExchangeCase{"type_desc_upsdesc_numlogins",
                     {"GET TYPE korvel battery.charge", "GET TYPE korvel ups.status",
                      "GET DESC korvel ups.status", "GET UPSDESC korvel", "GET NUMLOGINS korvel"},
                     {"TYPE korvel battery.charge NUMBER", "TYPE korvel ups.status STRING:64",
                      "DESC korvel ups.status \"UPS status\"",
                      "UPSDESC korvel \"Korvel battery backup module\"", "NUMLOGINS korvel 2"}},
        ExchangeCase{"read_only_lists",
                     {"LIST RW korvel", "LIST CMD korvel", "LIST ENUM korvel ups.status",
                      "LIST RANGE korvel battery.charge"},
                     {"BEGIN LIST RW korvel", "END LIST RW korvel", "BEGIN LIST CMD korvel",
                      "END LIST CMD korvel", "BEGIN LIST ENUM korvel ups.status",
                      "END LIST ENUM korvel ups.status", "BEGIN LIST RANGE korvel battery.charge",
                      "END LIST RANGE korvel battery.charge"}},
        ExchangeCase{"list_client",
                     {"LIST CLIENT korvel"},
                     {"BEGIN LIST CLIENT korvel", "CLIENT korvel 10.0.0.7", "CLIENT korvel ::1",
                      "END LIST CLIENT korvel"}},
        ExchangeCase{"set_and_instcmd_refused",
                     {"SET VAR korvel battery.charge.low 20", "INSTCMD korvel test.battery.start"},
                     {"ERR READONLY", "ERR CMD-NOT-SUPPORTED"}},
        ExchangeCase{
            "bad_words",
            {"BOGUS", "GET", "GET VAR korvel", "LIST", "GET VAR \"korvel", "GET VAR korvel x\\"},
            {"ERR UNKNOWN-COMMAND", "ERR INVALID-ARGUMENT", "ERR INVALID-ARGUMENT",
             "ERR INVALID-ARGUMENT", "ERR INVALID-ARGUMENT", "ERR INVALID-ARGUMENT"}},
        ExchangeCase{"binary_bytes",
                     {std::string("\x01\xff\x7f GET", 7), std::string("GET VAR korvel \0x", 17)},
                     {"ERR UNKNOWN-COMMAND", "ERR VAR-NOT-SUPPORTED"}},
        ExchangeCase{"blank_line_gets_nothing", {"", "   ", "\r"}, {}},
        ExchangeCase{"starttls_not_configured", {"STARTTLS"}, {"ERR FEATURE-NOT-CONFIGURED"}},
        ExchangeCase{"secondary_logs_in_once",
                     {"USERNAME watcher", "PASSWORD sec", "LOGIN korvel", "LOGIN korvel"},
                     {"OK", "OK", "OK", "ERR ALREADY-LOGGED-IN"}},
        ExchangeCase{"secondary_may_not_be_primary_nor_set_fsd",
                     {"USERNAME watcher", "PASSWORD sec", "PRIMARY korvel", "FSD korvel"},
                     {"OK", "OK", "ERR ACCESS-DENIED", "ERR ACCESS-DENIED"}},
        ExchangeCase{
            "primary_and_the_older_word",
            {"USERNAME admin", "PASSWORD \"pass word\"", "PRIMARY korvel", "MASTER korvel"},
            {"OK", "OK", "OK PRIMARY-GRANTED", "OK MASTER-GRANTED"}},
        ExchangeCase{"wrong_password",
                     {"USERNAME admin", "PASSWORD pass", "LOGIN korvel", "FSD korvel"},
                     {"OK", "OK", "ERR ACCESS-DENIED", "ERR ACCESS-DENIED"}},
        ExchangeCase{"user_without_upsmon_may_not_log_in",
                     {"USERNAME nobody", "PASSWORD x", "LOGIN korvel"},
                     {"OK", "OK", "ERR ACCESS-DENIED"}},
        ExchangeCase{"unknown_user",
                     {"USERNAME ghost", "PASSWORD x", "LOGIN korvel"},
                     {"OK", "OK", "ERR ACCESS-DENIED"}},
        ExchangeCase{"fsd_without_login",
                     {"FSD korvel", "PASSWORD x", "FSD korvel"},
                     {"ERR USERNAME-REQUIRED", "OK", "ERR USERNAME-REQUIRED"}},
        ExchangeCase{"name_and_password_once",
                     {"USERNAME a", "USERNAME b", "PASSWORD a", "PASSWORD b"},
                     {"OK", "ERR ALREADY-SET-USERNAME", "OK", "ERR ALREADY-SET-PASSWORD"}}),
    [](const testing::TestParamInfo<ExchangeCase>& info) { return std::string(info.param.name); });

TEST(Session, StaleModuleGivesDataStaleButStillNamesItself) {
    FakeHost host;
    host.status.answering = false;
    EXPECT_EQ(Converse(host, {"GET VAR korvel ups.status", "LIST VAR korvel", "GET UPSDESC korvel",
                              "GET TYPE korvel ups.status"}),
              (Lines{"ERR DATA-STALE", "ERR DATA-STALE",
                     "UPSDESC korvel \"Korvel battery backup module\"",
                     "TYPE korvel ups.status STRING:64"}));
}

TEST(Session, ListVarGivesEveryVariableWithAValueQuoted) {
    FakeHost host;
    host.status.firmware = "2.1";
    host.status.snapshot.values[0].chemistry = "L\"ION\\";
    const Lines replies = Converse(host, {"LIST VAR korvel"});
    ASSERT_GE(replies.size(), 3u);
    EXPECT_EQ(replies.front(), "BEGIN LIST VAR korvel");
    EXPECT_EQ(replies.back(), "END LIST VAR korvel");
    EXPECT_NE(std::find(replies.begin(), replies.end(), "VAR korvel ups.firmware \"2.1\""),
              replies.end());
    EXPECT_NE(std::find(replies.begin(), replies.end(),
                        "VAR korvel battery.pack.a.type \"L\\\"ION\\\\\""),
              replies.end());
    // Every line reads back through the protocol's own quoting.
    for (std::size_t i = 1; i + 1 < replies.size(); ++i) {
        const auto words = SplitWords(replies[i]);
        ASSERT_TRUE(words && words->size() == 4) << replies[i];
    }
}

TEST(Session, PrimaryUserSetsForcedShutdownNamingItselfButNotItsPassword) {
    FakeHost host;
    EXPECT_EQ(Converse(host, {"USERNAME admin", "PASSWORD \"pass word\"", "FSD korvel"}),
              (Lines{"OK", "OK", "OK FSD-SET"}));
    EXPECT_EQ(host.fsdBy, "admin@192.0.2.9");
}

TEST(Session, LogoutSaysGoodbyeAndEndsTheConnection) {
    FakeHost host;
    NutSession session(host, "peer");
    ASSERT_EQ(session.Handle("USERNAME watcher").lines, Lines{"OK"});
    ASSERT_EQ(session.Handle("PASSWORD sec").lines, Lines{"OK"});
    ASSERT_EQ(session.Handle("LOGIN korvel").lines, Lines{"OK"});
    EXPECT_TRUE(session.LoggedIn());
    const NutSession::Reply reply = session.Handle("LOGOUT");
    EXPECT_EQ(reply.lines, Lines{"OK Goodbye"});
    EXPECT_TRUE(reply.close);
    EXPECT_FALSE(session.LoggedIn());
}

TEST(Session, WithoutAUsersFileNobodyLogsIn) {
    FakeHost host;
    host.users.reset();
    EXPECT_EQ(Converse(host, {"USERNAME admin", "PASSWORD \"pass word\"", "LOGIN korvel"}),
              (Lines{"OK", "OK", "ERR ACCESS-DENIED"}));
}

}  // namespace
}  // namespace korvel::nut
