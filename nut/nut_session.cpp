/*
 * Answers one client's request lines in the NUT network protocol. Handle splits a line into words
 * and passes them to one handler, which returns the reply lines and never writes to the connection
 * itself. USERNAME and PASSWORD only store what they are given; the handlers that need a right
 * check both against the host's user table on each request. Readings, changes to the module, login
 * counts and tracking ids all come from the SessionHost, while the name, the password, the login
 * and the tracking choice live in the session.
 */
#include "nut/nut_session.h"

#include <charconv>

#include "monitor/low_capacity_rule.h"
#include "monitor/module_controls.h"
#include "nut/nut_words.h"
#include "nut/ups_commands.h"
#include "nut/ups_variables.h"

namespace korvel::nut {
namespace {

using Words = std::vector<std::string>;
using Reply = NutSession::Reply;

constexpr const char* kUps = UpsVariables::kUpsName;
constexpr const char* kThreshold = UpsVariables::kThreshold;

// A whole percent in the threshold's range, as written ("30", not "30.0" nor " 30").
std::optional<std::int32_t> ThresholdValue(std::string_view text) {
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Reading must stop exactly at the end of the text: "30%" stops at the percent sign and is
    // refused, as is an empty word or a number too large for 32 bits. Both ends of the range are
    // allowed values.
    if (error != std::errc() || end != text.data() + text.size() ||
        value < LowCapacityRule::kMinimumThreshold || value > ModuleControls::kMaximumThreshold) {
        return std::nullopt;
    }
    return value;
}

Reply One(std::string line) {
    return Reply{.lines = {std::move(line)}, .close = false};
}

Reply Error(const char* word) {
    return One(std::string("ERR ") + word);
}

// "BEGIN LIST what", the items, "END LIST what".
Reply Listed(const std::string& what, std::vector<std::string> items) {
    Reply reply;
    reply.lines.push_back("BEGIN LIST " + what);
    for (std::string& item : items) {
        reply.lines.push_back(std::move(item));
    }
    reply.lines.push_back("END LIST " + what);
    return reply;
}

}  // namespace

NutSession::NutSession(SessionHost& host, std::string peer)
    : m_host(host), m_peer(std::move(peer)) {}

Reply NutSession::Handle(std::string_view line) {
    // A client that ends its lines with CR LF leaves the CR here; kept, it could stick to the last
    // word, and "VER" would not match.
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    const auto words = SplitWords(line);
    if (!words) {
        return Error("INVALID-ARGUMENT");
    }
    // A blank line is no error: the reply has no lines and the connection stays open.
    if (words->empty()) {
        return {};
    }
    const Words& w = *words;
    const std::string& command = w[0];
    // The word count is part of the match, so "VER x" falls through to UNKNOWN-COMMAND at the end.
    if (command == "VER" && w.size() == 1) {
        return One("korvel-monitor " KORVEL_VERSION " (NUT network protocol 1.3)");
    }
    if (command == "NETVER" && w.size() == 1) {
        return One("1.3");
    }
    if (command == "HELP" && w.size() == 1) {
        return One(
            "Commands: HELP VER GET LIST SET INSTCMD LOGIN LOGOUT USERNAME PASSWORD STARTTLS");
    }
    if (command == "GET") {
        return Get(w);
    }
    if (command == "LIST") {
        return List(w);
    }
    if (command == "USERNAME" || command == "PASSWORD") {
        if (w.size() != 2) {
            return Error("INVALID-ARGUMENT");
        }
        // Each of the two can be given once per session. After "USERNAME bob", a second "USERNAME
        // eve" gets ALREADY-SET-USERNAME and bob stays. The OK says only that the word was stored;
        // whether the pair is right comes out at the first request that needs it.
        bool& set = command == "USERNAME" ? m_userSet : m_passwordSet;
        if (set) {
            return Error(command == "USERNAME" ? "ALREADY-SET-USERNAME" : "ALREADY-SET-PASSWORD");
        }
        (command == "USERNAME" ? m_user : m_password) = w[1];
        set = true;
        return One("OK");
    }
    if (command == "LOGIN") {
        return Login(w);
    }
    if (command == "LOGOUT" && w.size() == 1) {
        m_loggedIn = false;
        return Reply{.lines = {"OK Goodbye"}, .close = true};
    }
    // Both words ask for the same role; the handler looks at the word again to grant it under the
    // name the client used.
    if (command == "PRIMARY" || command == "MASTER") {
        return Primary(w);
    }
    if (command == "FSD") {
        return Fsd(w);
    }
    if (command == "STARTTLS" && w.size() == 1) {
        return Error("FEATURE-NOT-CONFIGURED");
    }
    if (command == "SET") {
        return Set(w);
    }
    if (command == "INSTCMD") {
        return InstantCommand(w);
    }
    return Error("UNKNOWN-COMMAND");
}

bool NutSession::Authenticates(std::string_view line) {
    const auto words = SplitWords(line);
    if (!words || words->empty()) {
        return false;
    }
    const std::string& command = words->front();
    // These are the commands whose handlers can end in Denied, so a new command that checks a
    // right belongs here too. USERNAME and PASSWORD are left out because they only store, and GET
    // and LIST because they answer without credentials.
    return command == "LOGIN" || command == "PRIMARY" || command == "MASTER" || command == "FSD" ||
           command == "INSTCMD" || command == "SET";
}

std::string NutSession::MissingCredentials() const {
    // The name is asked for first: with neither given, the client hears USERNAME-REQUIRED.
    if (!m_userSet) {
        return "ERR USERNAME-REQUIRED";
    }
    if (!m_passwordSet) {
        return "ERR PASSWORD-REQUIRED";
    }
    return {};
}

Reply NutSession::Denied() const {
    const NutUsers* users = m_host.Users();
    Reply reply = Error("ACCESS-DENIED");
    // The client sees the same ACCESS-DENIED either way; only the flag tells the cases apart. A
    // user with the right password but no SET action leaves it false, a wrong password sets it,
    // and so does a server without users.
    reply.badCredentials = users == nullptr || !users->Knows(m_user, m_password);
    return reply;
}

Reply NutSession::Accepted(std::uint64_t ticket) {
    // An id is requested from the host only when the client has turned tracking on; otherwise the
    // ticket is dropped and the answer is a plain OK.
    return One(m_tracking ? "OK TRACKING " + m_host.Track(ticket) : std::string("OK"));
}

// As upsd: a name and a password first (SET TRACKING too), then the request's own checks
// in upsd's order, the user's right last before the change.
Reply NutSession::Set(const Words& w) {
    if (auto missing = MissingCredentials(); !missing.empty()) {
        return One(std::move(missing));
    }
    // Tracking is a setting of this session and names no UPS, so its three words must be handled
    // before the five-word "SET VAR ups name value" test, which would refuse them.
    if (w.size() == 3 && w[1] == "TRACKING") {
        if (w[2] != "ON" && w[2] != "OFF") {
            return Error("INVALID-ARGUMENT");
        }
        m_tracking = w[2] == "ON";
        return One("OK");
    }
    if (w.size() != 5 || w[1] != "VAR") {
        return Error("INVALID-ARGUMENT");
    }
    if (!UpsVariables::IsUps(w[2])) {
        return Error("UNKNOWN-UPS");
    }
    return SetThreshold(w);
}

Reply NutSession::SetThreshold(const Words& w) {
    if (!m_host.Status().answering) {
        return Error("DATA-STALE");
    }
    if (!UpsVariables::Known(w[3])) {
        return Error("VAR-NOT-SUPPORTED");
    }
    // Known variables other than the threshold are read-only, and the threshold is too while the
    // host cannot change the module. This comes before the check of rights, so even a user without
    // SET hears READONLY.
    if (w[3] != kThreshold || !m_host.CanChange()) {
        return Error("READONLY");
    }
    const NutUsers* users = m_host.Users();
    if (users == nullptr || !users->Allows(m_user, m_password, "SET")) {
        return Denied();
    }
    const auto percent = ThresholdValue(w[4]);
    // The range test comes first, so the host is called only with a number that was read and is in
    // range. A Failure from the host counts as true here, and its reason is not passed on: the
    // client gets INVALID-VALUE for both.
    if (!percent || m_host.SetThreshold(*percent, Who())) {
        return Error("INVALID-VALUE");
    }
    // The change has been made by now, so there is no ticket to wait for; 0 tells Track so.
    return Accepted(0);
}

Reply NutSession::InstantCommand(const Words& w) {
    if (auto missing = MissingCredentials(); !missing.empty()) {
        return One(std::move(missing));
    }
    // A fourth word is let through here and refused only after the check of rights, so a user
    // without the right hears ACCESS-DENIED first.
    if (w.size() < 3 || w.size() > 4) {
        return Error("INVALID-ARGUMENT");
    }
    if (!UpsVariables::IsUps(w[1])) {
        return Error("UNKNOWN-UPS");
    }
    // One copy of the status serves the whole request, so the command is looked up and a toggle
    // worked out from the same report.
    const ModuleStatus status = m_host.Status();
    if (!status.answering) {
        return Error("DATA-STALE");
    }
    // When nothing can be changed from here, the module counts as having no commands, which agrees
    // with the empty LIST CMD.
    const UpsCommand* command = m_host.CanChange() ? UpsCommands::Find(status, w[2]) : nullptr;
    if (command == nullptr) {
        return Error("CMD-NOT-SUPPORTED");
    }
    const NutUsers* users = m_host.Users();
    // The right is checked by the table's own name, not by the client's spelling, since Find
    // accepts any case.
    if (users == nullptr || !users->AllowsCommand(m_user, m_password, command->name)) {
        return Denied();
    }
    if (w.size() == 4) {
        return Error("INVALID-ARGUMENT");  // the switches take no value
    }
    // On gives true and off gives false; a toggle starts as false too and is replaced below by the
    // opposite of the reported state. An option reported on (true) is thus switched with false.
    bool on = command->action == UpsCommand::Action::kOn;
    if (command->action == UpsCommand::Action::kToggle) {
        const auto now = status.options[static_cast<std::size_t>(command->option)];
        if (!now) {
            return Error("INSTCMD-FAILED");  // nothing to toggle from before the first report
        }
        on = !*now;
    }
    // Unlike the threshold, a switch returns a ticket, which Accepted turns into a tracking id if
    // the client wants one.
    return Accepted(m_host.SwitchOption(command->option, on, Who()));
}

Reply NutSession::Get(const Words& w) {
    // Tracking requests carry no UPS name, so they must be answered before the three-word minimum
    // and the UPS check. "GET TRACKING" tells the session's setting; with an id it tells how that
    // change went.
    if (w.size() >= 2 && w[1] == "TRACKING") {
        if (w.size() == 2) {
            return One(m_tracking ? "ON" : "OFF");
        }
        return w.size() == 3 ? One(m_host.TrackingAnswer(w[2])) : Error("INVALID-ARGUMENT");
    }
    if (w.size() < 3) {
        return Error("INVALID-ARGUMENT");
    }
    const std::string& what = w[1];
    // The UPS is checked before the kind of request: "GET FOO" with an unknown UPS gives
    // UNKNOWN-UPS, and with the right one UNKNOWN-COMMAND.
    if (!UpsVariables::IsUps(w[2])) {
        return Error("UNKNOWN-UPS");
    }
    if (what == "CMDDESC") {
        if (w.size() != 4) {
            return Error("INVALID-ARGUMENT");
        }
        const UpsCommand* command =
            m_host.CanChange() ? UpsCommands::Find(m_host.Status(), w[3]) : nullptr;
        if (command == nullptr) {
            return Error("CMD-NOT-SUPPORTED");
        }
        return One("CMDDESC " + w[2] + " " + w[3] + " " + Quote(command->description));
    }
    if ((what == "UPSDESC" || what == "NUMLOGINS") && w.size() == 3) {
        if (what == "UPSDESC") {
            return One("UPSDESC " + w[2] + " " + Quote(UpsVariables::kUpsDescription));
        }
        return One("NUMLOGINS " + w[2] + " " + std::to_string(m_host.Logins()));
    }
    if (w.size() != 4 || (what != "VAR" && what != "TYPE" && what != "DESC")) {
        // A known kind with the wrong number of words is a bad argument, such as NUMLOGINS with an
        // extra word; other kinds are unknown commands.
        return Error(what == "VAR" || what == "TYPE" || what == "DESC" || what == "UPSDESC" ||
                             what == "NUMLOGINS"
                         ? "INVALID-ARGUMENT"
                         : "UNKNOWN-COMMAND");
    }
    const std::string& name = w[3];
    if (!UpsVariables::Known(name)) {
        return Error("VAR-NOT-SUPPORTED");
    }
    // TYPE and DESC depend on the name alone, so they are answered before the stale check, even
    // while the module is silent.
    if (what == "TYPE") {
        const bool writable = name == kThreshold && m_host.CanChange();
        return One("TYPE " + w[2] + " " + name + (writable ? " RW RANGE " : " ") +
                   UpsVariables::Type(name));
    }
    if (what == "DESC") {
        return One("DESC " + w[2] + " " + name + " " + Quote(UpsVariables::Description(name)));
    }
    const ModuleStatus status = m_host.Status();
    if (!status.answering) {
        return Error("DATA-STALE");
    }
    if (const auto value = UpsVariables::Value(status, name)) {
        return One("VAR " + w[2] + " " + name + " " + Quote(*value));
    }
    // The name is known, but the present status has no value for it.
    return Error("VAR-NOT-SUPPORTED");
}

Reply NutSession::List(const Words& w) {
    if (w.size() < 2) {
        return Error("INVALID-ARGUMENT");
    }
    const std::string& what = w[1];
    if (what == "UPS" && w.size() == 2) {
        return Listed("UPS",
                      {std::string("UPS ") + kUps + " " + Quote(UpsVariables::kUpsDescription)});
    }
    const bool perUps = what == "VAR" || what == "RW" || what == "CMD" || what == "CLIENT";
    const bool perVar = what == "ENUM" || what == "RANGE";
    if (!perUps && !perVar) {
        return Error(what == "UPS" ? "INVALID-ARGUMENT" : "UNKNOWN-COMMAND");
    }
    // VAR, RW, CMD and CLIENT take just the UPS, three words in all; ENUM and RANGE also name a
    // variable, making four. The code below relies on this when it reads w[3].
    if (w.size() != (perUps ? 3U : 4U)) {
        return Error("INVALID-ARGUMENT");
    }
    if (!UpsVariables::IsUps(w[2])) {
        return Error("UNKNOWN-UPS");
    }
    // Listed puts this after both BEGIN LIST and END LIST, so the two lines match and repeat the
    // client's request.
    const std::string subject = what + " " + w[2] + (perVar ? " " + w[3] : "");
    if (perVar) {
        if (!UpsVariables::Known(w[3])) {
            return Error("VAR-NOT-SUPPORTED");
        }
        if (what == "RANGE" && w[3] == kThreshold && m_host.CanChange()) {
            return Listed(subject,
                          {"RANGE " + w[2] + " " + w[3] + " " +
                           Quote(std::to_string(LowCapacityRule::kMinimumThreshold)) + " " +
                           Quote(std::to_string(ModuleControls::kMaximumThreshold))});
        }
        return Listed(subject, {});  // no variable has a list of choices
    }
    if (what == "VAR" || what == "RW") {
        const ModuleStatus status = m_host.Status();
        if (!status.answering) {
            return Error("DATA-STALE");
        }
        std::vector<std::string> items;
        for (const UpsVariable& v : UpsVariables::Of(status)) {
            // RW is the VAR list cut down to the threshold, and it is empty when the host cannot
            // change the module. The request's own word starts each item, so one loop serves both.
            if (what == "VAR" || (v.name == kThreshold && m_host.CanChange())) {
                items.push_back(what + " " + w[2] + " " + v.name + " " + Quote(v.value));
            }
        }
        return Listed(subject, std::move(items));
    }
    if (what == "CMD") {
        std::vector<std::string> items;
        if (m_host.CanChange()) {
            for (const UpsCommand* command : UpsCommands::Of(m_host.Status())) {
                items.push_back("CMD " + w[2] + " " + command->name);
            }
        }
        return Listed(subject, std::move(items));
    }
    if (what == "CLIENT") {
        std::vector<std::string> items;
        for (const std::string& peer : m_host.LoggedInPeers()) {
            items.push_back("CLIENT " + w[2] + " " + peer);
        }
        return Listed(subject, std::move(items));
    }
    return Listed(subject, {});
}

std::optional<Reply> NutSession::Refusal(const Words& w, std::string_view action) const {
    if (w.size() != 2) {
        return Error("INVALID-ARGUMENT");
    }
    // This comes before the credentials, so a second LOGIN is told of the first whatever else is
    // wrong. PRIMARY and FSD skip it and do not need a login, only the name, password and right.
    if (action == "LOGIN" && m_loggedIn) {
        return Error("ALREADY-LOGGED-IN");
    }
    if (auto missing = MissingCredentials(); !missing.empty()) {
        return One(std::move(missing));
    }
    const NutUsers* users = m_host.Users();
    if (users == nullptr || !users->Allows(m_user, m_password, action)) {
        return Denied();
    }
    // The UPS name comes last here, after the right, while SET and INSTCMD check it before.
    if (!UpsVariables::IsUps(w[1])) {
        return Error("UNKNOWN-UPS");
    }
    return std::nullopt;
}

Reply NutSession::Login(const Words& w) {
    if (auto refusal = Refusal(w, "LOGIN")) {
        return *refusal;
    }
    m_loggedIn = true;
    return One("OK");
}

Reply NutSession::Primary(const Words& w) {
    if (auto refusal = Refusal(w, "PRIMARY")) {
        return *refusal;
    }
    return One(w[0] == "MASTER" ? "OK MASTER-GRANTED" : "OK PRIMARY-GRANTED");
}

Reply NutSession::Fsd(const Words& w) {
    if (auto refusal = Refusal(w, "FSD")) {
        return *refusal;
    }
    // The host gets the name and peer as "user@peer" to tell who asked. The change shows in every
    // later Status, and SessionHost has no call that takes it back.
    m_host.SetForcedShutdown(m_user + "@" + m_peer);
    return One("OK FSD-SET");
}

}  // namespace korvel::nut
