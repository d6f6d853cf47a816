// One client's conversation in NUT's network protocol, line by line, against a host whose
// status and users the tests set.

#include "nut/nut_session.h"

#include <gtest/gtest.h>

#include <ostream>

#include "nut/nut_words.h"

namespace korvel::nut {
namespace {

using Lines = std::vector<std::string>;

// Four users, one for each kind of right the cases need. admin is a primary, and its password
// holds a space, so a PASSWORD request has to quote it. watcher is a secondary. nobody has a valid
// password but no upsmon line, so it can prove who it is and still not log in. setter may SET and
// run two named commands; beeper.enable is left out on purpose of the cases that expect ERR
// ACCESS-DENIED for it, so adding it here would break them.
const char* const kUsersFile = R"(# who may do what
[admin]
    password = "pass word"
    upsmon primary
[watcher]
    password = sec
    upsmon secondary
[nobody]
    password = x
[setter]
    password = s
    actions = SET
    instcmds = beeper.disable beeper.toggle
)";

// Stands in for the server behind a session. A test sets the public fields before a request and
// reads the recorded calls after it; nothing here checks rights or ranges, so each refusal seen in
// the replies was decided by the session.
class FakeHost final : public SessionHost {
public:
    // The baseline most cases rely on: an answering module on DC input, which reads as OL, with
    // the first pack present at 87 percent and the second absent, so battery.pack.b.charge has no
    // value. No option state is set, which leaves the buzzer's state unreported until a test fills
    // it in. The users text must parse, since the result is dereferenced directly.
    FakeHost() {
        users = *NutUsers::Parse(kUsersFile);
        status.answering = true;
        status.snapshot.dcInput = true;
        status.snapshot.present = {true, false};
        status.snapshot.values[0].capacity = 87;
        status.lowThreshold = 5;
    }
    // Returned by value at each call, so a test can change the status field between two
    // conversations and the next request sees it.
    ModuleStatus Status() const override { return status; }
    // Null stands for having no users file. The pointer leads into this host's own field, so it
    // holds only while users keeps its value.
    const NutUsers* Users() const override { return users ? &*users : nullptr; }
    void SetForcedShutdown(const std::string& by) override { fsdBy = by; }
    // A fixed number, not tied to any session: NUMLOGINS answers 2 in a conversation where nobody
    // logged in, which shows that the count comes from the host. LoggedInPeers gives two addresses
    // to match it.
    int Logins() const override { return 2; }
    std::vector<std::string> LoggedInPeers() const override { return {"10.0.0.7", "::1"}; }
    bool CanChange() const override { return canChange; }
    // The ticket is the number of switches recorded so far, this one included, so the first is 1.
    // Track turns that into id-1, the one id TrackingAnswer reports as PENDING. The tracking case
    // depends on this chain: its first beeper.disable must be the first switch on a fresh host.
    std::uint64_t SwitchOption(ModuleOption option, bool on, const std::string& by) override {
        switches.push_back({option, on, by});
        return switches.size();
    }
    // The empty Failure means the change was taken, and the session then answers OK.
    Failure SetThreshold(std::int32_t percent, const std::string& by) override {
        thresholds.emplace_back(percent, by);
        return {};
    }
    std::string Track(std::uint64_t ticket) override { return "id-" + std::to_string(ticket); }
    // Any id but the first ticket's counts as unknown. The tracking case expects both of these
    // texts as whole reply lines.
    std::string TrackingAnswer(std::string_view id) const override {
        return id == "id-1" ? "PENDING" : "ERR INVALID-ARGUMENT";
    }

    struct Switch {
        ModuleOption option;
        bool on;
        std::string by;
        // Lets a test compare the whole list of switches at once, so a wrong option, direction or
        // asker fails, and so does an extra or repeated call.
        bool operator==(const Switch&) const = default;
    };

    ModuleStatus status;
    std::optional<NutUsers> users;
    // Stays empty until a forced shutdown is accepted; a later one overwrites it.
    std::string fsdBy;
    bool canChange = true;
    // In call order. Together with thresholds this is the proof that a refused request changed
    // nothing: both must still be empty afterwards.
    std::vector<Switch> switches;
    std::vector<std::pair<std::int32_t, std::string>> thresholds;
};

// Runs `requests` through one session and gathers every reply line.
Lines Converse(FakeHost& host, const Lines& requests, bool* closed = nullptr) {
    // Each call is a new connection: name, password, login and tracking start unset and must be
    // sent again, while whatever the host recorded carries over. The address is the one the tests
    // look for in the name of who asked.
    NutSession session(host, "192.0.2.9");
    Lines replies;
    for (const std::string& request : requests) {
        NutSession::Reply reply = session.Handle(request);
        // Replies are joined without marking which request gave them. A blank line adds nothing
        // and a LIST adds several lines, so the expected list need not be as long as the requests.
        replies.insert(replies.end(), reply.lines.begin(), reply.lines.end());
        if (closed != nullptr) {
            *closed = reply.close;
        }
    }
    return replies;
}

struct ExchangeCase {
    // Also the last part of the test's name, so it must be unique and hold only letters, digits
    // and underscores, as GoogleTest requires.
    const char* name;
    Lines requests;
    Lines replies;
};
// GoogleTest finds this by its name and argument type; without it a failing case would be printed
// as raw bytes.
void PrintTo(const ExchangeCase& c, std::ostream* os) {
    *os << c.name;
}

class Exchanges : public testing::TestWithParam<ExchangeCase> {};

TEST_P(Exchanges, AnswerAsTheProtocolSays) {
    // A fresh host for each case, so no case sees another's switches or tickets and they can run
    // in any order.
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
        ExchangeCase{
            "read_only_lists",
            {"LIST ENUM korvel ups.status", "LIST RANGE korvel battery.charge"},
            {"BEGIN LIST ENUM korvel ups.status", "END LIST ENUM korvel ups.status",
             "BEGIN LIST RANGE korvel battery.charge", "END LIST RANGE korvel battery.charge"}},
        ExchangeCase{"ups_name_in_any_case",
                     {"GET VAR KORVEL battery.charge", "LIST RW Korvel"},
                     {"VAR KORVEL battery.charge \"87\"", "BEGIN LIST RW Korvel",
                      "RW Korvel battery.charge.low \"5\"", "END LIST RW Korvel"}},
        ExchangeCase{
            "commands_listed_and_described",
            {"LIST CMD korvel", "GET CMDDESC korvel beeper.disable",
             "GET CMDDESC korvel korvel.lan.enable"},
            {"BEGIN LIST CMD korvel", "CMD korvel beeper.enable", "CMD korvel beeper.disable",
             "CMD korvel beeper.toggle", "END LIST CMD korvel",
             "CMDDESC korvel beeper.disable \"Disable the UPS beeper\"", "ERR CMD-NOT-SUPPORTED"}},
        ExchangeCase{"threshold_writable_in_its_range",
                     {"LIST RW korvel", "GET TYPE korvel battery.charge.low",
                      "LIST RANGE korvel battery.charge.low"},
                     {"BEGIN LIST RW korvel", "RW korvel battery.charge.low \"5\"",
                      "END LIST RW korvel", "TYPE korvel battery.charge.low RW RANGE NUMBER",
                      "BEGIN LIST RANGE korvel battery.charge.low",
                      "RANGE korvel battery.charge.low \"5\" \"100\"",
                      "END LIST RANGE korvel battery.charge.low"}},
        ExchangeCase{"changes_need_a_name_and_password_first",
                     {"INSTCMD korvel beeper.disable", "SET VAR korvel battery.charge.low 20",
                      "SET TRACKING ON", "USERNAME setter", "INSTCMD korvel beeper.disable"},
                     {"ERR USERNAME-REQUIRED", "ERR USERNAME-REQUIRED", "ERR USERNAME-REQUIRED",
                      "OK", "ERR PASSWORD-REQUIRED"}},
        ExchangeCase{
            "instant_command_errors_in_upsds_order",
            {"USERNAME setter", "PASSWORD s", "INSTCMD other beeper.disable",
             "INSTCMD korvel test.battery.start", "INSTCMD korvel korvel.lan.enable",
             "INSTCMD korvel beeper.enable", "INSTCMD korvel beeper.disable 5", "INSTCMD korvel"},
            {"OK", "OK", "ERR UNKNOWN-UPS", "ERR CMD-NOT-SUPPORTED", "ERR CMD-NOT-SUPPORTED",
             "ERR ACCESS-DENIED", "ERR INVALID-ARGUMENT", "ERR INVALID-ARGUMENT"}},
        ExchangeCase{
            "set_errors_in_upsds_order",
            {"USERNAME setter", "PASSWORD s", "SET VAR korvel battery.charge 50",
             "SET VAR korvel nope 1", "SET VAR korvel battery.charge.low 4",
             "SET VAR korvel battery.charge.low 101", "SET VAR korvel battery.charge.low abc",
             "SET VAR korvel battery.charge.low 30.0", "SET VAR korvel battery.charge.low",
             "SET TRACKING MAYBE"},
            {"OK", "OK", "ERR READONLY", "ERR VAR-NOT-SUPPORTED", "ERR INVALID-VALUE",
             "ERR INVALID-VALUE", "ERR INVALID-VALUE", "ERR INVALID-VALUE", "ERR INVALID-ARGUMENT",
             "ERR INVALID-ARGUMENT"}},
        ExchangeCase{"a_logged_in_secondary_may_change_nothing",
                     {"USERNAME watcher", "PASSWORD sec", "LOGIN korvel",
                      "INSTCMD korvel beeper.disable", "SET VAR korvel battery.charge.low 30"},
                     {"OK", "OK", "OK", "ERR ACCESS-DENIED", "ERR ACCESS-DENIED"}},
        ExchangeCase{"tracking",
                     {"USERNAME setter", "PASSWORD s", "GET TRACKING", "SET TRACKING ON",
                      "GET TRACKING", "INSTCMD korvel beeper.disable", "GET TRACKING id-1",
                      "GET TRACKING nope", "SET TRACKING OFF", "INSTCMD korvel beeper.disable"},
                     {"OK", "OK", "OFF", "OK", "ON", "OK TRACKING id-1", "PENDING",
                      "ERR INVALID-ARGUMENT", "OK", "OK"}},
        ExchangeCase{"list_client",
                     {"LIST CLIENT korvel"},
                     {"BEGIN LIST CLIENT korvel", "CLIENT korvel 10.0.0.7", "CLIENT korvel ::1",
                      "END LIST CLIENT korvel"}},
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
    // Only requests for current values fail. The description and the type of a variable do not
    // depend on a reading, so they are still answered.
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
    // Stops the test here on a short reply, since front and back on an empty list are undefined.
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
        // A value line must split into exactly four words: VAR, the UPS name, the variable and its
        // value. A value with a space or a badly escaped quote would give another count or no
        // words at all. The loop leaves out the BEGIN and END lines.
        const auto words = SplitWords(replies[i]);
        ASSERT_TRUE(words && words->size() == 4) << replies[i];
    }
}

TEST(Session, PrimaryUserSetsForcedShutdownNamingItselfButNotItsPassword) {
    FakeHost host;
    // No LOGIN is sent: a primary's name and password are enough for FSD.
    EXPECT_EQ(Converse(host, {"USERNAME admin", "PASSWORD \"pass word\"", "FSD korvel"}),
              (Lines{"OK", "OK", "OK FSD-SET"}));
    EXPECT_EQ(host.fsdBy, "admin@192.0.2.9");
}

TEST(Session, LogoutSaysGoodbyeAndEndsTheConnection) {
    FakeHost host;
    // Driven by hand instead of through Converse, because the session itself is asked whether it
    // is logged in before and after LOGOUT.
    NutSession session(host, "peer");
    ASSERT_EQ(session.Handle("USERNAME watcher").lines, Lines{"OK"});
    ASSERT_EQ(session.Handle("PASSWORD sec").lines, Lines{"OK"});
    ASSERT_EQ(session.Handle("LOGIN korvel").lines, Lines{"OK"});
    EXPECT_TRUE(session.LoggedIn());
    const NutSession::Reply reply = session.Handle("LOGOUT");
    EXPECT_EQ(reply.lines, Lines{"OK Goodbye"});
    // The session only asks for the close; whoever owns the connection has to carry it out. The
    // login is already given up when Handle returns, so the client stops counting without waiting
    // for that.
    EXPECT_TRUE(reply.close);
    EXPECT_FALSE(session.LoggedIn());
}

// What reaches the module: the accepted changes, each once, with who asked; nothing for a
// refused one.
TEST(Session, OnlyAcceptedChangesReachTheModuleNamingWhoAsked) {
    FakeHost host;
    // A toggle needs a known state to invert. With the buzzer on, beeper.toggle must reach the
    // host as a switch to off.
    host.status.options[static_cast<std::size_t>(ModuleOption::kBuzzer)] = true;
    // Two of the four changes are accepted. beeper.enable is not among setter's commands and 3 is
    // below the lowest threshold of 5, so neither may leave a record; the quoted 30 must arrive as
    // the number 30.
    EXPECT_EQ(Converse(host, {"USERNAME setter", "PASSWORD s", "INSTCMD korvel beeper.toggle",
                              "INSTCMD korvel beeper.enable", "SET VAR korvel battery.charge.low 3",
                              "SET VAR \"korvel\" battery.charge.low \"30\""}),
              (Lines{"OK", "OK", "OK", "ERR ACCESS-DENIED", "ERR INVALID-VALUE", "OK"}));
    EXPECT_EQ(
        host.switches,
        (std::vector<FakeHost::Switch>{{ModuleOption::kBuzzer, false, "setter from 192.0.2.9"}}))
        << "the toggle of a sounding buzzer silences it";
    EXPECT_EQ(host.thresholds,
              (std::vector<std::pair<std::int32_t, std::string>>{{30, "setter from 192.0.2.9"}}));
}

TEST(Session, NothingChangesWhereTheModuleCannotBeReachedOrAskedOrChanged) {
    FakeHost host;
    const Lines credentials{"USERNAME setter", "PASSWORD s"};
    // Kept apart from the plain credentials so that the three changes follow a valid name and
    // password; otherwise the refusals would be about those and not about the module.
    Lines stale = credentials;
    stale.insert(stale.end(),
                 {"INSTCMD korvel beeper.disable", "SET VAR korvel battery.charge.low 30",
                  "INSTCMD korvel beeper.toggle"});
    host.status.answering = false;
    // A module that does not answer is reported as stale for each change, even for the toggle,
    // whose missing buzzer state would otherwise give ERR INSTCMD-FAILED.
    EXPECT_EQ(Converse(host, stale),
              (Lines{"OK", "OK", "ERR DATA-STALE", "ERR DATA-STALE", "ERR DATA-STALE"}));
    host.status.answering = true;
    EXPECT_EQ(Converse(host, {"USERNAME setter", "PASSWORD s", "INSTCMD korvel beeper.toggle"}),
              (Lines{"OK", "OK", "ERR INSTCMD-FAILED"}))
        << "no state reported yet to toggle from";
    // Where changes are not possible at all, the commands vanish from the list and the threshold
    // turns read-only, so a client sees the same answer as for something that was never offered.
    host.canChange = false;
    EXPECT_EQ(Converse(host, {"USERNAME setter", "PASSWORD s", "INSTCMD korvel beeper.disable",
                              "SET VAR korvel battery.charge.low 30", "LIST CMD korvel"}),
              (Lines{"OK", "OK", "ERR CMD-NOT-SUPPORTED", "ERR READONLY", "BEGIN LIST CMD korvel",
                     "END LIST CMD korvel"}));
    // Checked once at the end because the same host served all three conversations: a change let
    // through by any of them would still be recorded here.
    EXPECT_TRUE(host.switches.empty());
    EXPECT_TRUE(host.thresholds.empty());
}

// The server slows and logs wrong names and passwords, not a right a real user lacks.
TEST(Session, RefusalsSayWhetherTheNameOrPasswordWasWrong) {
    FakeHost host;
    struct Case {
        Lines requests;
        // Whether the refusal was for a wrong name or password, as opposed to a missing right.
        bool bad;
    };
    // All six end in the same ERR ACCESS-DENIED, so only the flag tells them apart. In the first
    // three the name is unknown or the password wrong. In the last three the user is real and
    // proven but lacks the right: a secondary asking for FSD, a command not granted, and a user
    // with no upsmon line.
    for (const Case& c :
         {Case{{"USERNAME admin", "PASSWORD nope", "LOGIN korvel"}, true},
          Case{{"USERNAME ghost", "PASSWORD x", "LOGIN korvel"}, true},
          Case{{"USERNAME setter", "PASSWORD x", "INSTCMD korvel beeper.disable"}, true},
          Case{{"USERNAME watcher", "PASSWORD sec", "FSD korvel"}, false},
          Case{{"USERNAME setter", "PASSWORD s", "INSTCMD korvel beeper.enable"}, false},
          Case{{"USERNAME nobody", "PASSWORD x", "LOGIN korvel"}, false}}) {
        // A new session for each case, as a name and a password can be given only once in a
        // session.
        NutSession session(host, "192.0.2.9");
        NutSession::Reply reply;
        for (const std::string& line : c.requests) {
            // Only the last reply is kept, the one to the request that makes the session check the
            // credentials.
            reply = session.Handle(line);
        }
        EXPECT_EQ(reply.lines, Lines{"ERR ACCESS-DENIED"}) << c.requests[0];
        EXPECT_EQ(reply.badCredentials, c.bad) << c.requests[0];
    }
    // Asked of the bare line, with no session or host, so it can be known before the line is
    // handled. PASSWORD does not count, because it only stores the word; the check comes with a
    // request that needs it.
    EXPECT_TRUE(NutSession::Authenticates("LOGIN korvel"));
    EXPECT_TRUE(NutSession::Authenticates("INSTCMD korvel beeper.disable"));
    EXPECT_FALSE(NutSession::Authenticates("PASSWORD x"));
    EXPECT_FALSE(NutSession::Authenticates("GET VAR korvel ups.status"));
}

TEST(Session, WithoutAUsersFileNobodyLogsIn) {
    FakeHost host;
    // Makes Users return null. The name and password sent are ones the users text would accept, so
    // the refusal can come only from there being no users.
    host.users.reset();
    EXPECT_EQ(Converse(host, {"USERNAME admin", "PASSWORD \"pass word\"", "LOGIN korvel"}),
              (Lines{"OK", "OK", "ERR ACCESS-DENIED"}));
}

}  // namespace
}  // namespace korvel::nut
