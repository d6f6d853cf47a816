/*
 * Turns one listen option into open TCP sockets. Parse splits the text into host and port without
 * touching the network; Listen then resolves the host and opens a non-blocking listener for each
 * distinct address it can bind. Listen gathers its sockets in local lists and stores them in the
 * object just when at least one came up, so a failed call leaves the object as it was and can be
 * repeated later.
 */
#include "platform/listen_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace korvel {
namespace {

// Asks the kernel which port the socket really has, which is how a port chosen for port 0 becomes
// known. The result is in host byte order; 0 means that getsockname failed.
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

void SetPort(sockaddr* address, int port) {
    if (address->sa_family == AF_INET6) {
        reinterpret_cast<sockaddr_in6*>(address)->sin6_port = htons(static_cast<uint16_t>(port));
    } else {
        reinterpret_cast<sockaddr_in*>(address)->sin_port = htons(static_cast<uint16_t>(port));
    }
}

}  // namespace

ListenAddress::ListenAddress(std::string text, std::string host, std::string port)
    : m_text(std::move(text)), m_host(std::move(host)), m_service(std::move(port)) {}

std::optional<ListenAddress> ListenAddress::Parse(const std::string& text, int defaultPort) {
    std::string host;
    std::string port = std::to_string(defaultPort);
    // Brackets keep the colons of an IPv6 host apart from the one before the port: "[::1]:80"
    // gives "::1" and "80", "[::1]" keeps the default port, and "[::1]:" and "[::1]80" are
    // refused.
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string::npos) {
            return std::nullopt;
        }
        host = text.substr(1, close - 1);
        if (close + 1 < text.size()) {
            if (text[close + 1] != ':' || close + 2 == text.size()) {
                return std::nullopt;
            }
            port = text.substr(close + 2);
        }
    } else if (const auto colon = text.rfind(':');
               colon == std::string::npos || text.find(':') != colon) {
        // No colon, or more than one: in "::1" the first is at 0 and the last at 1, so the whole
        // text is the host.
        host = text;
    } else {
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    // Refuses ":80", "host:" and "[]".
    if (host.empty() || port.empty()) {
        return std::nullopt;
    }
    // A number is a port (a word, a service of /etc/services).
    if (port.find_first_not_of("0123456789") == std::string::npos &&
        (port.size() > 5 || std::stoi(port) > 65535)) {
        // The length is tested first, so std::stoi gets at most five digits and cannot overflow:
        // "65535" passes, "65536" and "000080" do not.
        return std::nullopt;
    }
    return ListenAddress(text, std::move(host), std::move(port));
}

std::string ListenAddress::HostOf(const sockaddr_storage& address) {
    // Stays "?" for a family other than IPv4 and IPv6.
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

std::string ListenAddress::Listen(std::string* partial) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (const int status = ::getaddrinfo(m_host.c_str(), m_service.c_str(), &hints, &found);
        status != 0) {
        return m_text + ": " + ::gai_strerror(status);
    }
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(found, &::freeaddrinfo);
    std::vector<UniqueFd> listeners;
    std::vector<sockaddr_storage> bound;
    int port = 0;
    std::string problem;
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
        sockaddr_storage target{};
        std::memcpy(&target, a->ai_addr, a->ai_addrlen);
        if (port != 0) {
            SetPort(reinterpret_cast<sockaddr*>(&target), port);  // port 0: one port for all
        }
        // A name may give the same address twice (once per protocol).
        if (std::any_of(bound.begin(), bound.end(), [&](const sockaddr_storage& b) {
                return std::memcmp(&b, &target, a->ai_addrlen) == 0;
            })) {
            continue;
        }
        UniqueFd fd(::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        const int one = 1;
        if (!fd || ::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
            (a->ai_family == AF_INET6 &&
             ::setsockopt(fd.Get(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one) != 0) ||
            ::bind(fd.Get(), reinterpret_cast<sockaddr*>(&target), a->ai_addrlen) != 0 ||
            ::listen(fd.Get(), 64) != 0) {
            // One failure does not end the loop. A later one overwrites this text, so the last is
            // what gets reported.
            problem = m_text + ": " + HostOf(target) + ": " + std::strerror(errno);
            continue;
        }
        // If port 0 made the system pick 40001, SetPort puts 40001 into the next target before its
        // bind.
        port = BoundPort(fd.Get());
        bound.push_back(target);
        listeners.push_back(std::move(fd));
    }
    if (listeners.empty()) {
        return problem;
    }
    if (!problem.empty() && partial != nullptr) {
        *partial = problem;
    }
    m_listeners = std::move(listeners);
    m_port = port;
    return {};
}

}  // namespace korvel
