#include "nut/nut_server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "nut/nut_words.h"
#include "platform/printable_text.h"

namespace korvel::nut {
namespace {

// A name from the network as a log may show it: quoted, printable, short.
std::string Shown(std::string_view text) {
    return Quote(PrintableText(text, 64));
}

UniqueFd OpenSpare() {
    return UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
}

}  // namespace

NutServer::NutServer(const ModuleStatusBoard& board, std::optional<NutUsers> users,
                     ModuleControls* controls, Note note, Limits limits)
    : m_board(board),
      m_users(std::move(users)),
      m_controls(controls),
      m_note(std::move(note)),
      m_limits(limits),
      m_addresses("--nut-listen", "NUT server", kDefaultPort, limits.retry, m_note),
      m_spare(OpenSpare()),
      m_ids(std::random_device{}()) {}

NutServer::~NutServer() {
    if (m_thread.joinable()) {
        m_stop.Fire();
        m_thread.join();
    }
}

std::vector<std::string> NutServer::Start(const std::vector<std::string>& addresses) {
    std::vector<std::string> problems = m_addresses.Open(addresses);
    m_thread = std::thread([this] { Run(); });
    return problems;
}

std::vector<int> NutServer::Ports() const {
    return m_addresses.Ports();
}

void NutServer::RaiseForcedShutdown() {
    m_forced.store(true);
}

ModuleStatus NutServer::Status() const {
    ModuleStatus status = m_board.Latest();
    status.shuttingDown = status.shuttingDown || m_forced.load();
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
    return m_controls->RequestOption(option, on, by);
}

std::string NutServer::SetThreshold(std::int32_t percent, const std::string& by) {
    return m_controls->SetThreshold(percent, by);
}

// Ids in the form NUT's own server gives them (a random UUID), so no client can guess
// another's.
std::string NutServer::Track(std::uint64_t ticket) {
    const std::uint64_t high = m_ids();
    const std::uint64_t low = m_ids();
    char id[40];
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
}

bool NutServer::WantsInput(const Client& client) const {
    // A request waiting to be answered (for the throttle, or for the client to read its
    // replies) holds the rest back in the socket.
    return !client.closing && !client.peerDone && client.input.find('\n') == std::string::npos &&
           client.output.size() < kMaxPendingReplies;
}

int NutServer::PollTimeout(Clock::time_point now) const {
    Clock::time_point next = m_addresses.NextRetry().value_or(Clock::time_point::max());
    if (m_restUntil > now) {
        next = std::min(next, m_restUntil);
    }
    for (const Client& client : m_clients) {
        if (client.heldUntil > now) {
            next = std::min(next, client.heldUntil);
        }
        if (!client.session.LoggedIn() || !client.output.empty()) {
            next = std::min(next, client.lastActive + m_limits.idle);
        }
    }
    if (next == Clock::time_point::max()) {
        return -1;
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
    return static_cast<int>(std::clamp<long long>(wait, 0, 60'000));
}

void NutServer::Run() {
    std::vector<pollfd> fds;
    std::vector<int> listening;
    std::vector<Client*> polled;
    for (;;) {
        Clock::time_point now = Clock::now();
        m_addresses.Retry(now);
        fds.clear();
        listening.clear();
        polled.clear();
        fds.push_back({.fd = m_stop.Fd(), .events = POLLIN, .revents = 0});
        if (now >= m_restUntil) {
            for (const int listener : m_addresses.Listeners()) {
                fds.push_back({.fd = listener, .events = POLLIN, .revents = 0});
                listening.push_back(listener);
            }
        }
        for (Client& client : m_clients) {
            const short events = static_cast<short>((WantsInput(client) ? POLLIN : 0) |
                                                    (client.output.empty() ? 0 : POLLOUT));
            fds.push_back({.fd = client.fd.Get(), .events = events, .revents = 0});
            polled.push_back(&client);
        }
        if (::poll(fds.data(), fds.size(), PollTimeout(now)) < 0) {
            if (errno == EINTR) {
                continue;
            }
            m_note(std::string("NUT server stopped: ") + std::strerror(errno));
            return;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            return;
        }
        now = Clock::now();
        for (std::size_t i = 0; i < listening.size(); ++i) {
            if ((fds[1 + i].revents & POLLIN) != 0) {
                Accept(listening[i], now);
            }
        }
        const std::size_t first = 1 + listening.size();
        for (std::size_t i = 0; i < polled.size(); ++i) {
            Client& client = *polled[i];
            if (!client.fd) {
                continue;  // made way for a newcomer
            }
            const short revents = fds[first + i].revents;
            bool keep = true;
            if ((revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                // A connection gone both ways while its requests wait is dropped: poll would
                // report it at once every round.
                keep = WantsInput(client) ? ReadFrom(client, now)
                                          : (revents & (POLLHUP | POLLERR)) == 0;
            }
            if (keep) {
                Serve(client, now);
            }
            // Writing makes room for the replies of requests held back, and those replies
            // may be written at once.
            while (keep && !client.output.empty()) {
                const std::size_t before = client.output.size();
                keep = WriteTo(client, now);
                if (!keep || client.output.size() == before) {
                    break;
                }
                Serve(client, now);
            }
            if (!keep || Finished(client) || Expired(client, now)) {
                client.fd.Reset();
            }
        }
        m_clients.remove_if([](const Client& client) { return !client.fd; });
        CountLogins();
    }
}

void NutServer::Accept(int listener, Clock::time_point now) {
    // A burst of connections is taken a bounded number at a time, between rounds for the
    // clients already in.
    for (std::size_t taken = 0; taken < kMaxClients; ++taken) {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        UniqueFd fd(::accept4(listener, reinterpret_cast<sockaddr*>(&address), &length,
                              SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (fd) {
            Admit(std::move(fd), ListenAddress::HostOf(address), now);
            continue;
        }
        switch (errno) {
            case EINTR:
            case ECONNABORTED:
                continue;
            case EMFILE:
            case ENFILE:
                Shed(listener, now);
                return;
            case EAGAIN:
                return;
            default:  // ENOBUFS, ENOMEM and the like: rest rather than spin
                m_restUntil = now + m_limits.rest;
                return;
        }
    }
}

void NutServer::Shed(int listener, Clock::time_point now) {
    if (!m_lastShedNote || now - *m_lastShedNote >= std::chrono::minutes(1)) {
        m_note(std::string("NUT server: ") + std::strerror(errno) +
               "; new connections are closed at once until descriptors are free");
        m_lastShedNote = now;
    }
    m_spare.Reset();
    UniqueFd(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    m_spare = OpenSpare();
    if (!m_spare) {
        m_restUntil = now + m_limits.rest;  // not even the spare: the listener rests
    }
}

void NutServer::Admit(UniqueFd fd, const std::string& peer, Clock::time_point now) {
    // A client closed to make way stays in the list, without its descriptor, until the end
    // of the round: the round holds pointers to the clients it polled.
    const auto connected = std::count_if(m_clients.begin(), m_clients.end(),
                                         [](const Client& client) { return bool(client.fd); });
    if (static_cast<std::size_t>(connected) >= kMaxClients) {
        Client* quietest = nullptr;
        for (Client& client : m_clients) {
            if (client.fd && !client.session.LoggedIn() && client.output.empty() &&
                (quietest == nullptr || client.lastActive < quietest->lastActive)) {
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
    m_clients.push_back(Client{.fd = std::move(fd),
                               .session = NutSession(*this, peer),
                               .lastActive = now,
                               .heldUntil = {},
                               .input = {},
                               .output = {},
                               .peerDone = false,
                               .closing = false});
}

bool NutServer::ReadFrom(Client& client, Clock::time_point now) {
    char buffer[4096];
    const ssize_t n = ::recv(client.fd.Get(), buffer, sizeof buffer, 0);
    if (n == 0) {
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
        if (NutSession::Authenticates(line)) {
            client.heldUntil = m_throttle.HeldUntil(client.session.Peer(), now);
            if (client.heldUntil > now) {
                break;
            }
        }
        Answer(client, line, now);
        start = end + 1;
    }
    client.input.erase(0, start);
    // A line longer than allowed, ended or not, ends the conversation.
    const auto end = client.input.find('\n');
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
    CountLogins();
    if (reply.badCredentials) {
        const LoginThrottle::Failure failure = m_throttle.Failed(client.session.Peer(), now);
        if (failure.say) {
            m_note("NUT server: wrong name or password for " + Shown(client.session.User()) +
                   " from " + client.session.Peer() +
                   (failure.unsaid > 0
                        ? " (" + std::to_string(failure.unsaid) + " more since the last said)"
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
    return client.closing || (client.peerDone && client.input.find('\n') == std::string::npos);
}

bool NutServer::Expired(const Client& client, Clock::time_point now) const {
    const bool waiting = !client.session.LoggedIn() || !client.output.empty();
    return waiting && client.heldUntil <= now && now - client.lastActive >= m_limits.idle;
}

}  // namespace korvel::nut
