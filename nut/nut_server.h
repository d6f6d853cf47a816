#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "monitor/module_status.h"
#include "nut/nut_session.h"
#include "nut/nut_users.h"
#include "platform/stop_event.h"
#include "platform/unique_fd.h"

namespace korvel::nut {

// The network server in NUT's protocol (TCP, port 3493 by default) for one UPS, the
// module. It runs on its own thread and reads the status the monitor publishes, never the
// monitor's own state, so no client can slow or block a poll.
//
// Bounds: 64 clients (more get an error line and are closed); request lines of 512 bytes
// (a longer one gets an error and the connection is closed); 64 KiB of replies waiting
// for a client that does not read them (then it is dropped). Idle clients stay.
class NutServer final : private SessionHost {
public:
    static constexpr int kDefaultPort = 3493;
    static constexpr std::size_t kMaxClients = 64;
    static constexpr std::size_t kMaxLine = 512;
    static constexpr std::size_t kMaxPendingReplies = 64 * 1024;

    using Note = std::function<void(const std::string&)>;

    // `note` gets the server's events for the log (never a password).
    NutServer(const ModuleStatusBoard& board, std::optional<NutUsers> users, Note note);
    ~NutServer() override;
    NutServer(const NutServer&) = delete;
    NutServer& operator=(const NutServer&) = delete;

    // Listens on each "ADDRESS[:PORT]" ("[v6]:PORT" for IPv6 with a port) and starts the
    // thread. False, with the reason, when an address cannot be had.
    bool Start(const std::vector<std::string>& addresses, std::string* error);
    // The ports listened on, in the order of the addresses (for port 0: the one given).
    std::vector<int> Ports() const;

    // The monitor has decided to power off: every client sees FSD from now on.
    void RaiseForcedShutdown();
    // Clients logged in to the UPS now. Any thread.
    int LoggedInClients() const { return m_loggedIn.load(); }

private:
    struct Client {
        UniqueFd fd;
        NutSession session;
        std::string input;
        std::string output;
        bool closing = false;
    };

    ModuleStatus Status() const override;
    const NutUsers* Users() const override;
    void SetForcedShutdown(const std::string& by) override;
    int Logins() const override { return m_loggedIn.load(); }
    std::vector<std::string> LoggedInPeers() const override;

    void Run();
    void Accept(int listener);
    // False when the client is to be dropped.
    bool ReadFrom(Client& client);
    bool WriteTo(Client& client);
    void Serve(Client& client, std::string_view line);
    void CountLogins();

    const ModuleStatusBoard& m_board;
    std::optional<NutUsers> m_users;
    Note m_note;
    std::vector<UniqueFd> m_listeners;
    std::vector<int> m_ports;
    std::list<Client> m_clients;
    std::atomic<bool> m_forced{false};
    std::atomic<int> m_loggedIn{0};
    StopEvent m_stop;
    std::thread m_thread;
};

}  // namespace korvel::nut
