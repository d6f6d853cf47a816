#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "monitor/module_controls.h"
#include "monitor/report_board.h"
#include "nut/login_throttle.h"
#include "nut/nut_session.h"
#include "nut/nut_users.h"
#include "platform/loop_source.h"
#include "platform/tcp_listeners.h"
#include "platform/unique_fd.h"

namespace korvel::nut {

// The network server in NUT's protocol (TCP, port 3493 by default) for one UPS, the
// module. It is a source of the event loop, and reads the status the monitor publishes,
// never the monitor's own state, so no client can slow or block a poll; changes go through
// the monitor's controls, as the SETTING page's do.
//
// Bounds: 64 clients; when all are taken, a newcomer takes the place of the client that has
// not logged in and has been quiet longest, one with replies waiting unread only when no
// other is left (with none such, it gets an error line and is closed), so anonymous
// connections never lock a logged-in upsmon out. A client that has
// not logged in and sends nothing for a minute is closed, as is one that reads none of its
// replies for a minute. Request lines of 512 bytes (a longer one gets an error and the
// connection is closed); once 64 KiB of replies wait unsent, the client's further requests
// wait for it to read.
class NutServer final : public LoopSource, private SessionHost {
public:
    static constexpr int kDefaultPort = 3493;
    static constexpr std::size_t kMaxClients = 64;
    static constexpr std::size_t kMaxLine = 512;
    static constexpr std::size_t kMaxPendingReplies = 64 * 1024;
    // The kernel's send buffer of each client's socket (it doubles it for its own books).
    static constexpr int kSendBuffer = 16 * 1024;
    // Changes followed for GET TRACKING; an older one is forgotten.
    static constexpr std::size_t kTracked = 256;

    struct Limits {
        std::chrono::milliseconds idle{std::chrono::minutes(1)};
        // A listen address that could not be had is tried again after this.
        std::chrono::milliseconds retry{std::chrono::minutes(1)};
        // A listener that fails for want of memory or descriptors rests this long.
        std::chrono::milliseconds rest{std::chrono::seconds(1)};
    };

    using Note = std::function<void(const std::string&)>;

    // `note` gets the server's events for the log (never a password). Without `controls`
    // nothing can be changed from the network.
    NutServer(const ReportBoard& board, std::optional<NutUsers> users, ModuleControls* controls,
              Note note, Limits limits);
    NutServer(const ReportBoard& board, std::optional<NutUsers> users, ModuleControls* controls,
              Note note)
        : NutServer(board, std::move(users), controls, std::move(note), Limits{}) {}
    ~NutServer() override;
    NutServer(const NutServer&) = delete;
    NutServer& operator=(const NutServer&) = delete;

    // Listens on each address as TcpListeners::Open does; the loop it is added to then
    // serves it. Each address that cannot be had now is a line of the answer. Called again
    // (the loop's thread), it listens on the new addresses only; clients stay connected.
    std::vector<std::string> Start(const std::vector<std::string>& addresses);
    // The loop's thread: the users from the next request on (a users file read again).
    // Without users nobody can log in.
    void SetUsers(std::optional<NutUsers> users) { m_users = std::move(users); }
    // The ports listened on, in the order of the addresses (for port 0: the one given; 0
    // for an address not listened on yet). Any thread.
    std::vector<int> Ports() const;

    // The monitor has decided to power off: every client sees FSD from now on.
    void RaiseForcedShutdown();
    // A drill's FSD, shown beside the real one until it is lowered again. Any thread.
    void SetDrillForcedShutdown(bool on) { m_drillForced.store(on); }
    // Clients logged in to the UPS now, as of the last request answered. Any thread.
    int LoggedInClients() const { return m_loggedIn.load(); }
    // Clients connected now whose login was refused, "ADDRESS (the server's answer)", at
    // most kNamedRefusals of them. Any thread.
    std::vector<std::string> RefusedClients() const;
    static constexpr std::size_t kNamedRefusals = 8;
    // The addresses of the clients logged in to the UPS, at most kNamedRefusals of them, as
    // of the last request answered. Any thread.
    std::vector<std::string> LoggedInAddresses() const;

    // LoopSource
    duration Prepare(std::vector<pollfd>& fds) override;
    void Dispatch(std::span<const pollfd> fds) override;

private:
    using Clock = std::chrono::steady_clock;

    struct Client {
        UniqueFd fd;
        NutSession session;
        Clock::time_point lastActive;  // the last byte read or written
        Clock::time_point heldUntil;   // an authentication waits for the throttle
        std::string input;
        std::string output;
        bool peerDone = false;  // the client half-closed: answer what it sent, then close
        bool closing = false;   // close once the output is sent
        std::string refused;    // the answer to its last login, when it was refused
    };

    // SessionHost
    ModuleStatus Status() const override;
    const NutUsers* Users() const override;
    void SetForcedShutdown(const std::string& by) override;
    int Logins() const override;
    std::vector<std::string> LoggedInPeers() const override;
    bool CanChange() const override { return m_controls != nullptr; }
    std::uint64_t SwitchOption(ModuleOption option, bool on, const std::string& by) override;
    Failure SetThreshold(std::int32_t percent, const std::string& by) override;
    std::string Track(std::uint64_t ticket) override;
    std::string TrackingAnswer(std::string_view id) const override;

    // The next client deadline, if any.
    std::optional<Clock::time_point> NextDeadline(Clock::time_point now) const;
    bool WantsInput(const Client& client) const;
    void Admit(UniqueFd fd, const std::string& peer, Clock::time_point now);
    // False when the client is to be dropped.
    bool ReadFrom(Client& client, Clock::time_point now);
    bool WriteTo(Client& client, Clock::time_point now);
    void Serve(Client& client, Clock::time_point now);
    void Answer(Client& client, std::string_view line, Clock::time_point now);
    bool Finished(const Client& client) const;
    bool Expired(const Client& client, Clock::time_point now) const;
    void CountLogins();

    const ReportBoard& m_board;
    std::optional<NutUsers> m_users;
    ModuleControls* m_controls;
    Note m_note;
    Limits m_limits;
    TcpListeners m_listeners;
    std::list<Client> m_clients;
    // What the last Prepare asked the loop to wait on: the listeners, then these clients.
    std::size_t m_preparedListeners = 0;
    std::vector<Client*> m_prepared;
    LoginThrottle m_throttle;
    std::deque<std::pair<std::string, std::uint64_t>> m_tracked;  // id, ticket; oldest first
    std::mt19937_64 m_ids;
    std::atomic<bool> m_forced{false};
    std::atomic<bool> m_drillForced{false};
    std::atomic<int> m_loggedIn{0};
    mutable std::mutex m_refusedMutex;  // and the logged-in addresses
    std::vector<std::string> m_refused;
    std::vector<std::string> m_loggedInAddresses;
};

}  // namespace korvel::nut
