/*
 * Takes connections for a poll loop that calls Prepare before its wait and Accept after it.
 * Prepare retries overdue addresses and offers the listeners; Accept drains those that reported,
 * up to a bound. When accept4 fails for want of descriptors or memory, Shed or Rest keeps a
 * still-readable listener from waking the loop endlessly. An Open between the two steps voids that
 * round's descriptors.
 */
#include "platform/tcp_listeners.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace korvel {
namespace {

UniqueFd OpenSpare() {
    return UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
}

}  // namespace

// Members are built in the order they are declared, so m_server copies the name before it is moved
// on, and m_note is ready when m_addresses takes it.
TcpListeners::TcpListeners(std::string option, std::string server, int defaultPort, Limits limits,
                           Note note)
    : m_server(server),
      m_limits(limits),
      m_note(std::move(note)),
      m_addresses(std::move(option), std::move(server), defaultPort, limits.retry, m_note),
      m_spare(OpenSpare()) {}

std::vector<std::string> TcpListeners::Open(const std::vector<std::string>& addresses) {
    ++m_opened;
    return m_addresses.Open(addresses);
}

std::vector<int> TcpListeners::Ports() const {
    return m_addresses.Ports();
}

std::optional<TcpListeners::Clock::time_point> TcpListeners::Prepare(std::vector<pollfd>& fds,
                                                                     Clock::time_point now) {
    m_addresses.Retry(now);
    m_prepared = m_opened;
    std::optional<Clock::time_point> next = m_addresses.NextRetry();
    // Addresses are still retried during a rest, but no listener is offered; the caller must wake
    // at the earlier of the next retry and the rest's end.
    if (now < m_restUntil) {
        return next ? std::min(*next, m_restUntil) : m_restUntil;
    }
    for (const int listener : m_addresses.Listeners()) {
        fds.push_back({.fd = listener, .events = POLLIN, .revents = 0});
    }
    return next;
}

void TcpListeners::Accept(std::span<const pollfd> fds, std::size_t most, Clock::time_point now,
                          const Take& take) {
    if (m_prepared != m_opened) {
        return;  // opened again since the wait: the listeners waited on may be closed
    }
    // Shared by all listeners: with most = 8 and ten connections waiting on the first, eight are
    // taken and the second listener gets none this round; poll reports the leftovers again.
    std::size_t taken = 0;
    for (const pollfd& listener : fds) {
        if ((listener.revents & POLLIN) == 0) {
            continue;
        }
        while (taken < most) {
            sockaddr_storage address{};
            socklen_t length = sizeof address;
            UniqueFd fd(::accept4(listener.fd, reinterpret_cast<sockaddr*>(&address), &length,
                                  SOCK_NONBLOCK | SOCK_CLOEXEC));
            if (fd) {
                ++taken;
                take(std::move(fd), address, length);
                continue;
            }
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            if (errno == EMFILE || errno == ENFILE) {
                Shed(listener.fd, now);
            } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
                Rest(now);  // ENOBUFS, ENOMEM and the like: rest rather than spin
                return;
            }
            break;
        }
    }
}

void TcpListeners::Shed(int listener, Clock::time_point now) {
    NoteRarely(m_server + ": " + std::strerror(errno) +
                   "; new connections are closed at once until descriptors are free",
               now);
    m_spare.Reset();
    // The temporary closes the connection at the end of this statement, which frees the slot the
    // new spare needs.
    UniqueFd(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    m_spare = OpenSpare();
    if (!m_spare) {
        Rest(now);  // not even the spare: the listeners rest
    }
}

void TcpListeners::Rest(Clock::time_point now) {
    m_restUntil = now + m_limits.rest;
    NoteRarely(m_server + ": cannot take a connection: " + std::strerror(errno) +
                   "; the listeners rest " + std::to_string(m_limits.rest.count()) + " ms",
               now);
}

void TcpListeners::NoteRarely(const std::string& text, Clock::time_point now) {
    // Both messages share this one minute, so a Rest called from Shed adds no line of its own.
    if (!m_lastNote || now - *m_lastNote >= std::chrono::minutes(1)) {
        m_lastNote = now;
        m_note(text);
    }
}

}  // namespace korvel
