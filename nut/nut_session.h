#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/option_switches.h"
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

    // Changes to the module, as a click on the SETTING page makes them; `by` names who
    // asked, for the log. False when nothing can change the module from here.
    virtual bool CanChange() const = 0;
    // The change's ticket, for Track.
    virtual std::uint64_t SwitchOption(ModuleOption option, bool on, const std::string& by) = 0;
    // Why not, when it was not taken.
    virtual Failure SetThreshold(std::int32_t percent, const std::string& by) = 0;
    // A tracking id for the change `ticket` (0: one already made), and what GET TRACKING
    // answers for an id: PENDING, SUCCESS, or an error line.
    virtual std::string Track(std::uint64_t ticket) = 0;
    virtual std::string TrackingAnswer(std::string_view id) const = 0;
};

// One client's conversation in the network protocol: each request line gets its reply
// lines, as the protocol's own server words them.
class NutSession {
public:
    struct Reply {
        std::vector<std::string> lines;
        bool close = false;
        // A wrong name or password was refused (a login, a role, a command or a change).
        bool badCredentials = false;
    };

    NutSession(SessionHost& host, std::string peer);

    Reply Handle(std::string_view line);

    bool LoggedIn() const { return m_loggedIn; }
    const std::string& Peer() const { return m_peer; }
    const std::string& User() const { return m_user; }
    // Whether `line` asks for something a name and password decide.
    static bool Authenticates(std::string_view line);

private:
    Reply Get(const std::vector<std::string>& w);
    Reply List(const std::vector<std::string>& w);
    Reply Login(const std::vector<std::string>& w);
    Reply Primary(const std::vector<std::string>& w);
    Reply Fsd(const std::vector<std::string>& w);
    Reply Set(const std::vector<std::string>& w);
    Reply SetThreshold(const std::vector<std::string>& w);
    Reply InstantCommand(const std::vector<std::string>& w);
    // The error when the request `w` ("ACTION ups") may not be done: a bad argument, a
    // second login, a missing name or password, a denial or another UPS; none when it may.
    std::optional<Reply> Refusal(const std::vector<std::string>& w, std::string_view action) const;
    // ERR USERNAME-REQUIRED or PASSWORD-REQUIRED before both are given; empty after.
    std::string MissingCredentials() const;
    // ERR ACCESS-DENIED, telling the server whether the name and password were wrong.
    Reply Denied() const;
    // OK, or OK TRACKING with the change's id when tracking is on.
    Reply Accepted(std::uint64_t ticket);
    std::string Who() const { return m_user + " from " + m_peer; }

    SessionHost& m_host;
    std::string m_peer;
    std::string m_user;
    std::string m_password;
    bool m_userSet = false;
    bool m_passwordSet = false;
    bool m_loggedIn = false;
    bool m_tracking = false;
};

}  // namespace korvel::nut
