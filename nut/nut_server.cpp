#include "nut/nut_server.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <tuple>

namespace korvel::nut {
namespace {

// The failed logins a line did not say one by one.
std::string Unsaid(const LoginThrottle::Unsaid& unsaid) {
    return std::to_string(unsaid.failures) + " more wrong name" +
           (unsaid.failures == 1 ? "" : "s") + " or password" + (unsaid.failures == 1 ? "" : "s") +
           " from " + std::to_string(unsaid.addresses) + " address" +
           (unsaid.addresses == 1 ? "" : "es") + " within the minute before";
}

}  // namespace
NutServer::NutServer(const ReportBoard& board, std::optional<NutUsers> users,
                     ModuleControls* controls, Note note, Limits limits)
    : m_board(board),
      m_users(std::move(users)),
      m_controls(controls),
      m_note(std::move(note)),
      m_limits(limits),
      m_listeners("--nut-listen", "NUT server", kDefaultPort,
                  {.retry = limits.retry, .rest = limits.rest}, m_note),
      m_ids(std::random_device{}()) {}

NutServer::~NutServer() = default;

std::vector<std::string> NutServer::Start(const std::vector<std::string>& addresses) {
    return m_listeners.Open(addresses);
}

std::vector<int> NutServer::Ports() const {
    return m_listeners.Ports();
}

// Nothing clears the flag, so FSD stays up as long as the server lives. Set here first, it also
// keeps a later client's FSD from being noted in the log.
void NutServer::RaiseForcedShutdown() {
    m_forced.store(true);
}

ModuleStatus NutServer::Status() const {
    ModuleStatus status = m_board.Latest()->status;
    status.shuttingDown = status.shuttingDown || m_forced.load() || m_drillForced.load();
    return status;
}

const NutUsers* NutServer::Users() const {
    return m_users ? &*m_users : nullptr;
}

void NutServer::SetForcedShutdown(const std::string& by) {
    if (!m_forced.exchange(true)) {
        m_note("NUT server: forced shutdown (FSD) set by " + by);
    }
}

int NutServer::Logins() const {
    // A client closed during Dispatch stays listed without a descriptor, and must not count.
    return static_cast<int>(std::count_if(m_clients.begin(), m_clients.end(), [](const Client& c) {
        return c.fd && c.session.LoggedIn();
    }));
}

std::vector<std::string> NutServer::LoggedInPeers() const {
    std::vector<std::string> peers;
    for (const Client& client : m_clients) {
        if (client.fd && client.session.LoggedIn()) {
            peers.push_back(client.session.Peer());
        }
    }
    return peers;
}

std::uint64_t NutServer::SwitchOption(ModuleOption option, bool on, const std::string& by) {
    // m_controls may be null; sessions ask CanChange before they call this or SetThreshold.
    return m_controls->RequestOption(option, on, by);
}

Failure NutServer::SetThreshold(std::int32_t percent, const std::string& by) {
    return m_controls->SetThreshold(percent, by);
}

// Ids in the form NUT's own server gives them (a random UUID), so no client can guess
// another's.
std::string NutServer::Track(std::uint64_t ticket) {
    const std::uint64_t high = m_ids();
    const std::uint64_t low = m_ids();
    char id[40];
    // Version 4 UUID layout: the literal 4 is the version, and 0x8000 over 14 random bits makes
    // the fourth group start with 8, 9, a or b. The text is 36 characters, so it fits with its
    // terminator.
    std::snprintf(id, sizeof id, "%08x-%04x-4%03x-%04x-%012llx", static_cast<unsigned>(high >> 32),
                  static_cast<unsigned>((high >> 16) & 0xFFFF),
                  static_cast<unsigned>(high & 0x0FFF),
                  static_cast<unsigned>(0x8000 | ((low >> 48) & 0x3FFF)),
                  static_cast<unsigned long long>(low & 0xFFFFFFFFFFFFULL));
    if (m_tracked.size() == kTracked) {
        m_tracked.pop_front();
    }
    m_tracked.emplace_back(id, ticket);
    return id;
}

std::string NutServer::TrackingAnswer(std::string_view id) const {
    const auto found = std::find_if(m_tracked.begin(), m_tracked.end(),
                                    [id](const auto& tracked) { return tracked.first == id; });
    if (found == m_tracked.end()) {
        return "ERR INVALID-ARGUMENT";
    }
    // Ticket 0 marks a change that was complete when it was answered, as a threshold's is.
    if (found->second == 0) {
        return "SUCCESS";
    }
    switch (m_controls->OptionOutcome(found->second).value_or(ModuleControls::Outcome::kFailed)) {
        case ModuleControls::Outcome::kPending:
            return "PENDING";
        case ModuleControls::Outcome::kDone:
            return "SUCCESS";
        case ModuleControls::Outcome::kFailed:
            break;
    }
    return "ERR FAILED";
}

void NutServer::CountLogins() {
    m_loggedIn.store(Logins());
    std::vector<std::string> refused;
    std::vector<std::string> loggedIn;
    for (const Client& client : m_clients) {
        if (!client.fd) {
            continue;
        }
        if (client.session.LoggedIn()) {
            if (loggedIn.size() < kNamedRefusals) {
                loggedIn.push_back(client.session.Peer());
            }
        } else if (!client.refused.empty() && refused.size() < kNamedRefusals) {
            refused.push_back(client.session.Peer() + " (" + client.refused + ")");
        }
    }
    std::lock_guard lock(m_refusedMutex);
    m_refused = std::move(refused);
    m_loggedInAddresses = std::move(loggedIn);
}

std::vector<std::string> NutServer::LoggedInAddresses() const {
    std::lock_guard lock(m_refusedMutex);
    return m_loggedInAddresses;
}

std::vector<std::string> NutServer::RefusedClients() const {
    std::lock_guard lock(m_refusedMutex);
    return m_refused;
}

bool NutServer::WantsInput(const Client& client) const {
    // A request waiting to be answered (for the throttle, or for the client to read its
    // replies) holds the rest back in the socket.
    return !client.closing && !client.peerDone && client.input.find('\n') == std::string::npos &&
           client.output.size() < kMaxPendingReplies;
}

std::optional<NutServer::Clock::time_point> NutServer::NextDeadline(Clock::time_point now) const {
    std::optional<Clock::time_point> next;
    const auto sooner = [&next](Clock::time_point t) { next = next ? std::min(*next, t) : t; };
    for (const Client& client : m_clients) {
        if (client.heldUntil > now) {
            sooner(client.heldUntil);
        }
        // A logged-in client with nothing unsent gets no deadline, so it may stay quiet for hours;
        // Expired uses the same test.
        if (!client.session.LoggedIn() || !client.output.empty()) {
            sooner(client.lastActive + m_limits.idle);
        }
    }
    return next;
}

LoopSource::duration NutServer::Prepare(std::vector<pollfd>& fds) {
    const Clock::time_point now = Clock::now();
    const std::size_t first = fds.size();
    std::optional<Clock::time_point> next = m_listeners.Prepare(fds, now);
    m_preparedListeners = fds.size() - first;
    m_prepared.clear();
    for (Client& client : m_clients) {
        const short events = static_cast<short>((WantsInput(client) ? POLLIN : 0) |
                                                (client.output.empty() ? 0 : POLLOUT));
        fds.push_back({.fd = client.fd.Get(), .events = events, .revents = 0});
        m_prepared.push_back(&client);
    }
    if (const auto unsaid = m_throttle.Due(now)) {
        m_note("NUT server: " + Unsaid(*unsaid));
    }
    for (const auto deadline : {NextDeadline(now), m_throttle.NextDue()}) {
        if (deadline) {
            next = next ? std::min(*next, *deadline) : *deadline;
        }
    }
    return next ? std::max(*next - now, duration::zero()) : duration(-1);
}

void NutServer::Dispatch(std::span<const pollfd> fds) {
    const Clock::time_point now = Clock::now();
    // Newcomers are appended to a std::list, which leaves the pointers in m_prepared valid; they
    // are first polled in the next round.
    m_listeners.Accept(fds.first(m_preparedListeners), kMaxClients, now,
                       [&](UniqueFd fd, const sockaddr_storage& peer, socklen_t) {
                           Admit(std::move(fd), ListenAddress::HostOf(peer), now);
                       });
    const auto polled = fds.subspan(m_preparedListeners);
    for (std::size_t i = 0; i < m_prepared.size(); ++i) {
        Client& client = *m_prepared[i];
        if (!client.fd) {
            continue;  // made way for a newcomer
        }
        const short revents = polled[i].revents;
        bool keep = true;
        if ((revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            // A connection gone both ways while its requests wait is dropped: poll would
            // report it at once every round.
            keep =
                WantsInput(client) ? ReadFrom(client, now) : (revents & (POLLHUP | POLLERR)) == 0;
        }
        if (keep) {
            // Runs even when nothing was read, because a request held by the throttle may have
            // come due.
            Serve(client, now);
        }
        // Writing makes room for the replies of requests held back, and those replies may
        // be written at once.
        while (keep && !client.output.empty()) {
            const std::size_t before = client.output.size();
            keep = WriteTo(client, now);
            // An unchanged size means the socket took nothing, so the rest waits for POLLOUT. With
            // 70000 bytes waiting and 10000 sent, 60000 is under the 65536 limit and Serve may
            // answer more.
            if (!keep || client.output.size() == before) {
                break;
            }
            Serve(client, now);
        }
        if (!keep || Finished(client) || Expired(client, now)) {
            client.fd.Reset();
        }
    }
    m_prepared.clear();
    // Only now, with m_prepared emptied, can closed clients leave the list without a pointer to
    // them remaining.
    m_clients.remove_if([](const Client& client) { return !client.fd; });
    CountLogins();
}

void NutServer::Admit(UniqueFd fd, const std::string& peer, Clock::time_point now) {
    // A client closed to make way stays in the list, without its descriptor, until the end
    // of the dispatch: it holds pointers to the clients it polled.
    const auto connected = std::count_if(m_clients.begin(), m_clients.end(),
                                         [](const Client& client) { return bool(client.fd); });
    if (static_cast<std::size_t>(connected) >= kMaxClients) {
        // A client not logged in makes way: first one whose login was refused or waits for
        // the throttle (a crowd guessing passwords, however busy, must not push out a newcomer
        // whose request has not been read yet), then one with nothing left to send before one
        // whose replies wait unread (a crowd that sends and never reads must not lock every
        // newcomer out), the one idle longest among them.
        Client* quietest = nullptr;
        const auto key = [now](const Client& c) {
            const bool guessing = !c.refused.empty() || c.heldUntil > now;
            return std::tuple(!guessing, !c.output.empty(), c.lastActive);
        };
        const auto before = [&key](const Client& a, const Client& b) { return key(a) < key(b); };
        for (Client& client : m_clients) {
            if (client.fd && !client.session.LoggedIn() &&
                (quietest == nullptr || before(client, *quietest))) {
                quietest = &client;
            }
        }
        if (quietest == nullptr) {
            static constexpr char kFull[] = "ERR ACCESS-DENIED\n";
            [[maybe_unused]] const ssize_t n =
                ::send(fd.Get(), kFull, sizeof kFull - 1, MSG_NOSIGNAL);
            return;
        }
        quietest->fd.Reset();
    }
    // What the kernel holds for a client that does not read is bounded too: a reply is a
    // line, the longest list a few kilobytes.
    ::setsockopt(fd.Get(), SOL_SOCKET, SO_SNDBUF, &kSendBuffer, sizeof kSendBuffer);
    m_clients.push_back(Client{.fd = std::move(fd),
                               .session = NutSession(*this, peer),
                               .lastActive = now,
                               .heldUntil = {},
                               .input = {},
                               .output = {},
                               .peerDone = false,
                               .closing = false,
                               .refused = {}});
}

bool NutServer::ReadFrom(Client& client, Clock::time_point now) {
    char buffer[4096];
    // One read a round, at most 4096 bytes; the rest stays in the socket and poll reports it
    // again.
    const ssize_t n = ::recv(client.fd.Get(), buffer, sizeof buffer, 0);
    if (n == 0) {
        // The end of input still keeps the client, so that the requests it sent before are
        // answered.
        client.peerDone = true;
        return true;
    }
    if (n < 0) {
        return errno == EAGAIN || errno == EINTR;
    }
    client.lastActive = now;
    client.input.append(buffer, static_cast<std::size_t>(n));
    return true;
}

void NutServer::Serve(Client& client, Clock::time_point now) {
    std::size_t start = 0;
    while (!client.closing && client.output.size() < kMaxPendingReplies) {
        const auto end = client.input.find('\n', start);
        if (end == std::string::npos || end - start > kMaxLine) {
            break;
        }
        const std::string_view line = std::string_view(client.input).substr(start, end - start);
        // A held line is not consumed: `start` stays put, and NextDeadline wakes the loop at
        // heldUntil to try it again. If the address's third failure came at 10.0 s, a LOGIN at
        // 10.2 s waits until 11.0 s, and so do the lines behind it, which keeps replies in order.
        if (NutSession::Authenticates(line)) {
            client.heldUntil = m_throttle.HeldUntil(client.session.Peer(), now);
            if (client.heldUntil > now) {
                break;
            }
        }
        Answer(client, line, now);
        start = end + 1;
    }
    // Erased once after the loop, as `line` points into `input` while it is being answered.
    client.input.erase(0, start);
    // A line longer than allowed, ended or not, ends the conversation.
    const auto end = client.input.find('\n');
    // Measured without the newline: 512 bytes pass, 513 do not. A line held by the throttle is
    // within the limit and is left alone.
    if (!client.closing && (end == std::string::npos ? client.input.size() : end) > kMaxLine) {
        client.output += "ERR TOO-LONG\n";
        client.closing = true;
    }
}

void NutServer::Answer(Client& client, std::string_view line, Clock::time_point now) {
    NutSession::Reply reply = client.session.Handle(line);
    for (const std::string& text : reply.lines) {
        client.output += text;
        client.output += '\n';
    }
    client.closing = client.closing || reply.close;
    if (reply.badCredentials) {
        client.refused = reply.lines.empty() ? std::string("refused") : reply.lines.front();
    } else if (client.session.LoggedIn()) {
        client.refused.clear();
    }
    CountLogins();
    if (reply.badCredentials) {
        const LoginThrottle::Failure failure = m_throttle.Failed(client.session.Peer(), now);
        if (failure.say) {
            // Not the name: it may be a password typed into the wrong field, and the log
            // reaches the history and the web page.
            m_note("NUT server: wrong name or password from " + client.session.Peer() +
                   ", answered " + client.refused +
                   (failure.unsaid.failures > 0 ? " (" + Unsaid(failure.unsaid) + ")"
                                                : std::string()));
        }
    }
}

bool NutServer::WriteTo(Client& client, Clock::time_point now) {
    const ssize_t n =
        ::send(client.fd.Get(), client.output.data(), client.output.size(), MSG_NOSIGNAL);
    if (n < 0) {
        return errno == EAGAIN || errno == EINTR;
    }
    if (n > 0) {
        client.lastActive = now;
    }
    client.output.erase(0, static_cast<std::size_t>(n));
    return true;
}

// Everything asked was answered and sent, and the client will ask no more.
bool NutServer::Finished(const Client& client) const {
    if (!client.output.empty()) {
        return false;
    }
    // A half-closed client stays while a whole line waits, for instance on the throttle; a last
    // piece without a newline is never answered and does not keep it.
    return client.closing || (client.peerDone && client.input.find('\n') == std::string::npos);
}

bool NutServer::Expired(const Client& client, Clock::time_point now) const {
    const bool waiting = !client.session.LoggedIn() || !client.output.empty();
    // A client held by the throttle is not closed before its hold ends, as it is the server that
    // keeps it waiting.
    return waiting && client.heldUntil <= now && now - client.lastActive >= m_limits.idle;
}

}  // namespace korvel::nut
