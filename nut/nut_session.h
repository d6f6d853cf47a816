#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "monitor/module_status.h"
#include "nut/nut_users.h"

namespace korvel::nut {

// What a session asks of the server it belongs to. Called on the server's thread.
class SessionHost {
public:
    virtual ~SessionHost() = default;
    // The latest status, marked shutting down once anyone has set forced shutdown.
    virtual ModuleStatus Status() const = 0;
    // Null when the server has no users: nobody may log in.
    virtual const NutUsers* Users() const = 0;
    virtual void SetForcedShutdown(const std::string& by) = 0;
    virtual int Logins() const = 0;
    virtual std::vector<std::string> LoggedInPeers() const = 0;
};

// One client's conversation in the network protocol: each request line gets its reply
// lines, as the protocol's own server words them.
class NutSession {
public:
    struct Reply {
        std::vector<std::string> lines;
        bool close = false;
    };

    NutSession(SessionHost& host, std::string peer);

    Reply Handle(std::string_view line);

    bool LoggedIn() const { return m_loggedIn; }
    const std::string& Peer() const { return m_peer; }

private:
    Reply Get(const std::vector<std::string>& w);
    Reply List(const std::vector<std::string>& w);
    Reply Login(const std::vector<std::string>& w);
    Reply Primary(const std::vector<std::string>& w);
    Reply Fsd(const std::vector<std::string>& w);
    // The error line when the request `w` ("ACTION ups") may not be done: a bad argument,
    // a second login, a missing name or password, a denial or another UPS; empty when it may.
    std::string Refusal(const std::vector<std::string>& w, std::string_view action) const;

    SessionHost& m_host;
    std::string m_peer;
    std::string m_user;
    std::string m_password;
    bool m_userSet = false;
    bool m_passwordSet = false;
    bool m_loggedIn = false;
};

}  // namespace korvel::nut
