/*
 * Exchanges lines of text with a server on the IPv4 or IPv6 loopback. ReadLine gathers bytes in a
 * buffer and gives out one line at a time, so what follows a newline waits for the next call.
 * Failures come back as text, such as "<closed>", and a time-out as an empty string.
 */
#include "tests/support/line_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>

#include <chrono>

namespace korvel::test {

using Steady = std::chrono::steady_clock;

LineClient::LineClient(int port, int family)
    : m_fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (family == AF_INET6) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(static_cast<std::uint16_t>(port));
        a.sin6_addr = in6addr_loopback;
        m_connected = ::connect(m_fd.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    } else {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = ::connect(m_fd.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
}

bool LineClient::Send(const std::string& text) {
    return ::send(m_fd.Get(), text.data(), text.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(text.size());
}

// The buffer is searched before the clock is checked, so a line already received is returned even
// when no time is left. The deadline covers all the reads together, and an unfinished line stays
// buffered after a time-out.
std::string LineClient::ReadLine(int timeoutMs) {
    const auto deadline = Steady::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (const auto nl = m_buffer.find('\n'); nl != std::string::npos) {
            std::string line = m_buffer.substr(0, nl);
            m_buffer.erase(0, nl + 1);
            return line;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now());
        pollfd p{.fd = m_fd.Get(), .events = POLLIN, .revents = 0};
        // A negative time-out would make poll wait without limit, so the remaining time is tested
        // first.
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            return "";
        }
        char chunk[4096];
        const ssize_t n = ::recv(m_fd.Get(), chunk, sizeof chunk, 0);
        if (n <= 0) {
            return "<closed>";
        }
        m_buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

std::string LineClient::Ask(const std::string& line) {
    return Send(line + "\n") ? ReadLine() : "<send failed>";
}

}  // namespace korvel::test
