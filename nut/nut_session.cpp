#include "nut/nut_session.h"

#include "nut/nut_words.h"
#include "nut/ups_variables.h"

namespace korvel::nut {
namespace {

using Words = std::vector<std::string>;
using Reply = NutSession::Reply;

constexpr const char* kUps = UpsVariables::kUpsName;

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
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    const auto words = SplitWords(line);
    if (!words) {
        return Error("INVALID-ARGUMENT");
    }
    if (words->empty()) {
        return {};
    }
    const Words& w = *words;
    const std::string& command = w[0];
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
        if (w.size() != 5 || w[1] != "VAR") {
            return Error("INVALID-ARGUMENT");
        }
        if (w[2] != kUps) {
            return Error("UNKNOWN-UPS");
        }
        return Error(UpsVariables::Known(w[3]) ? "READONLY" : "VAR-NOT-SUPPORTED");
    }
    if (command == "INSTCMD") {
        if (w.size() < 3) {
            return Error("INVALID-ARGUMENT");
        }
        return Error(w[1] != kUps ? "UNKNOWN-UPS" : "CMD-NOT-SUPPORTED");
    }
    return Error("UNKNOWN-COMMAND");
}

Reply NutSession::Get(const Words& w) {
    if (w.size() < 3) {
        return Error("INVALID-ARGUMENT");
    }
    const std::string& what = w[1];
    if (w[2] != kUps) {
        return Error("UNKNOWN-UPS");
    }
    if ((what == "UPSDESC" || what == "NUMLOGINS") && w.size() == 3) {
        if (what == "UPSDESC") {
            return One("UPSDESC " + w[2] + " " + Quote(UpsVariables::kUpsDescription));
        }
        return One("NUMLOGINS " + w[2] + " " + std::to_string(m_host.Logins()));
    }
    if (w.size() != 4 || (what != "VAR" && what != "TYPE" && what != "DESC")) {
        return Error(what == "VAR" || what == "TYPE" || what == "DESC" || what == "UPSDESC" ||
                             what == "NUMLOGINS"
                         ? "INVALID-ARGUMENT"
                         : "UNKNOWN-COMMAND");
    }
    const std::string& name = w[3];
    if (!UpsVariables::Known(name)) {
        return Error("VAR-NOT-SUPPORTED");
    }
    if (what == "TYPE") {
        return One("TYPE " + w[2] + " " + name + " " + UpsVariables::Type(name));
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
    if (w.size() != (perUps ? 3U : 4U)) {
        return Error("INVALID-ARGUMENT");
    }
    if (w[2] != kUps) {
        return Error("UNKNOWN-UPS");
    }
    const std::string subject = what + " " + w[2] + (perVar ? " " + w[3] : "");
    if (perVar) {
        if (!UpsVariables::Known(w[3])) {
            return Error("VAR-NOT-SUPPORTED");
        }
        return Listed(subject, {});  // every variable is read-only: no choices, no range
    }
    if (what == "VAR") {
        const ModuleStatus status = m_host.Status();
        if (!status.answering) {
            return Error("DATA-STALE");
        }
        std::vector<std::string> items;
        for (const UpsVariable& v : UpsVariables::Of(status)) {
            items.push_back("VAR " + w[2] + " " + v.name + " " + Quote(v.value));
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
    return Listed(subject, {});  // nothing to set, no instant commands
}

std::string NutSession::Refusal(const Words& w, std::string_view action) const {
    if (w.size() != 2) {
        return "ERR INVALID-ARGUMENT";
    }
    if (action == "LOGIN" && m_loggedIn) {
        return "ERR ALREADY-LOGGED-IN";
    }
    if (!m_userSet) {
        return "ERR USERNAME-REQUIRED";
    }
    if (!m_passwordSet) {
        return "ERR PASSWORD-REQUIRED";
    }
    const NutUsers* users = m_host.Users();
    if (users == nullptr || !users->Allows(m_user, m_password, action)) {
        return "ERR ACCESS-DENIED";
    }
    if (w[1] != kUps) {
        return "ERR UNKNOWN-UPS";
    }
    return {};
}

Reply NutSession::Login(const Words& w) {
    if (auto refusal = Refusal(w, "LOGIN"); !refusal.empty()) {
        return One(std::move(refusal));
    }
    m_loggedIn = true;
    return One("OK");
}

Reply NutSession::Primary(const Words& w) {
    if (auto refusal = Refusal(w, "PRIMARY"); !refusal.empty()) {
        return One(std::move(refusal));
    }
    return One(w[0] == "MASTER" ? "OK MASTER-GRANTED" : "OK PRIMARY-GRANTED");
}

Reply NutSession::Fsd(const Words& w) {
    if (auto refusal = Refusal(w, "FSD"); !refusal.empty()) {
        return One(std::move(refusal));
    }
    m_host.SetForcedShutdown(m_user + "@" + m_peer);
    return One("OK FSD-SET");
}

}  // namespace korvel::nut
