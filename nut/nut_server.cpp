#include "nut/nut_server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace korvel::nut {
namespace {

// "host", "host:port", "[v6]", "[v6]:port"; a bare address with more than one colon is
// IPv6 without a port.
bool SplitAddress(const std::string& text, std::string* host, std::string* port) {
    *port = std::to_string(NutServer::kDefaultPort);
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string::npos) {
            return false;
        }
        *host = text.substr(1, close - 1);
        if (close + 1 < text.size()) {
            if (text[close + 1] != ':' || close + 2 == text.size()) {
                return false;
            }
            *port = text.substr(close + 2);
        }
        return !host->empty();
    }
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || text.find(':') != colon) {
        *host = text;
    } else {
        *host = text.substr(0, colon);
        *port = text.substr(colon + 1);
    }
    return !host->empty() && !port->empty();
}

std::string PeerName(const sockaddr_storage& address) {
    char host[INET6_ADDRSTRLEN] = "?";
    if (address.ss_family == AF_INET) {
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, host,
                    sizeof host);
    } else if (address.ss_family == AF_INET6) {
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, host,
                    sizeof host);
    }
    return host;
}

int BoundPort(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return 0;
    }
    if (address.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    }
    return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
}

}  // namespace

NutServer::NutServer(const ModuleStatusBoard& board, std::optional<NutUsers> users, Note note)
    : m_board(board), m_users(std::move(users)), m_note(std::move(note)) {}

NutServer::~NutServer() {
    if (m_thread.joinable()) {
        m_stop.Fire();
        m_thread.join();
    }
}

bool NutServer::Start(const std::vector<std::string>& addresses, std::string* error) {
    for (const std::string& text : addresses) {
        std::string host;
        std::string port;
        if (!SplitAddress(text, &host, &port)) {
            *error = "--nut-listen " + text + ": expected ADDRESS[:PORT] or [IPV6]:PORT";
            return false;
        }
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
        addrinfo* found = nullptr;
        if (const int status = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
            status != 0) {
            *error = "--nut-listen " + text + ": " + ::gai_strerror(status);
            return false;
        }
        std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(found, &::freeaddrinfo);
        UniqueFd fd(
            ::socket(found->ai_family, found->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        const int one = 1;
        if (!fd || ::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
            (found->ai_family == AF_INET6 &&
             ::setsockopt(fd.Get(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one) != 0) ||
            ::bind(fd.Get(), found->ai_addr, found->ai_addrlen) != 0 ||
            ::listen(fd.Get(), 16) != 0) {
            *error = "--nut-listen " + text + ": " + std::strerror(errno);
            return false;
        }
        m_ports.push_back(BoundPort(fd.Get()));
        m_listeners.push_back(std::move(fd));
    }
    m_thread = std::thread([this] { Run(); });
    return true;
}

std::vector<int> NutServer::Ports() const {
    return m_ports;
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

std::vector<std::string> NutServer::LoggedInPeers() const {
    std::vector<std::string> peers;
    for (const Client& client : m_clients) {
        if (client.session.LoggedIn()) {
            peers.push_back(client.session.Peer());
        }
    }
    return peers;
}

void NutServer::CountLogins() {
    int count = 0;
    for (const Client& client : m_clients) {
        count += client.session.LoggedIn() ? 1 : 0;
    }
    m_loggedIn.store(count);
}

void NutServer::Run() {
    std::vector<pollfd> fds;
    std::vector<Client*> polled;
    for (;;) {
        fds.clear();
        polled.clear();
        fds.push_back({.fd = m_stop.Fd(), .events = POLLIN, .revents = 0});
        for (const UniqueFd& listener : m_listeners) {
            fds.push_back({.fd = listener.Get(), .events = POLLIN, .revents = 0});
        }
        for (Client& client : m_clients) {
            const short events = static_cast<short>((client.closing ? 0 : POLLIN) |
                                                    (client.output.empty() ? 0 : POLLOUT));
            fds.push_back({.fd = client.fd.Get(), .events = events, .revents = 0});
            polled.push_back(&client);
        }
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            m_note(std::string("NUT server stopped: ") + std::strerror(errno));
            return;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            return;
        }
        for (std::size_t i = 0; i < m_listeners.size(); ++i) {
            if ((fds[1 + i].revents & POLLIN) != 0) {
                Accept(m_listeners[i].Get());
            }
        }
        const std::size_t first = 1 + m_listeners.size();
        for (std::size_t i = 0; i < polled.size(); ++i) {
            Client& client = *polled[i];
            const short revents = fds[first + i].revents;
            bool keep = true;
            if ((revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !client.closing) {
                keep = ReadFrom(client);
            }
            if (keep && !client.output.empty()) {
                keep = WriteTo(client);
            }
            if (keep && client.closing && client.output.empty()) {
                keep = false;
            }
            if (!keep) {
                client.fd.Reset();
            }
        }
        m_clients.remove_if([](const Client& client) { return !client.fd; });
        CountLogins();
    }
}

void NutServer::Accept(int listener) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    UniqueFd fd(::accept4(listener, reinterpret_cast<sockaddr*>(&address), &length,
                          SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!fd) {
        return;
    }
    if (m_clients.size() >= kMaxClients) {
        static constexpr char kFull[] = "ERR ACCESS-DENIED\n";
        [[maybe_unused]] const ssize_t n = ::send(fd.Get(), kFull, sizeof kFull - 1, MSG_NOSIGNAL);
        return;
    }
    m_clients.push_back(Client{.fd = std::move(fd),
                               .session = NutSession(*this, PeerName(address)),
                               .input = {},
                               .output = {},
                               .closing = false});
}

bool NutServer::ReadFrom(Client& client) {
    char buffer[4096];
    const ssize_t n = ::recv(client.fd.Get(), buffer, sizeof buffer, 0);
    if (n == 0) {
        return false;
    }
    if (n < 0) {
        return errno == EAGAIN || errno == EINTR;
    }
    client.input.append(buffer, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (auto end = client.input.find('\n'); end != std::string::npos && !client.closing;
         end = client.input.find('\n', start)) {
        if (end - start > kMaxLine) {
            break;
        }
        Serve(client, std::string_view(client.input).substr(start, end - start));
        start = end + 1;
    }
    client.input.erase(0, start);
    // A line longer than allowed, ended or not, ends the conversation.
    const auto end = client.input.find('\n');
    if (!client.closing && (end == std::string::npos ? client.input.size() : end) > kMaxLine) {
        client.output += "ERR TOO-LONG\n";
        client.closing = true;
    }
    return client.output.size() <= kMaxPendingReplies;
}

void NutServer::Serve(Client& client, std::string_view line) {
    NutSession::Reply reply = client.session.Handle(line);
    for (const std::string& text : reply.lines) {
        client.output += text;
        client.output += '\n';
    }
    client.closing = client.closing || reply.close;
}

bool NutServer::WriteTo(Client& client) {
    const ssize_t n =
        ::send(client.fd.Get(), client.output.data(), client.output.size(), MSG_NOSIGNAL);
    if (n < 0) {
        return errno == EAGAIN || errno == EINTR;
    }
    client.output.erase(0, static_cast<std::size_t>(n));
    return true;
}

}  // namespace korvel::nut
