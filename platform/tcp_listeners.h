#pragma once

#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/listen_addresses.h"
#include "platform/unique_fd.h"

namespace korvel {

// A network server's listening side, for a server that is a source of the event loop: the
// addresses its option names (one that cannot be had is tried again), and the taking of
// connections within bounds. A burst is taken a bounded number at a time, between rounds
// for the clients already in. Out of descriptors, a spare one is given up for a moment to
// take the waiting connection off the queue and close it, so that the listener does not
// stay readable and the loop does not spin; out of memory or buffers, the listeners rest.
// Either is said at most once a minute.
class TcpListeners {
public:
    using Clock = std::chrono::steady_clock;
    using Note = std::function<void(const std::string&)>;
    // A connection taken: its descriptor (non-blocking) and the peer's address.
    using Take = std::function<void(UniqueFd fd, const sockaddr_storage& peer, socklen_t length)>;

    struct Limits {
        // An address that could not be had is tried again after this.
        std::chrono::milliseconds retry{std::chrono::minutes(1)};
        // Listeners that fail for want of memory rest this long.
        std::chrono::milliseconds rest{std::chrono::seconds(1)};
    };

    // `option` ("--nut-listen") and `server` ("NUT server") name them in what is said.
    TcpListeners(std::string option, std::string server, int defaultPort, Limits limits, Note note);
    TcpListeners(const TcpListeners&) = delete;
    TcpListeners& operator=(const TcpListeners&) = delete;

    // Listens on each "ADDRESS[:PORT]", and on no other (see ListenAddresses::Open) ("[v6]:PORT"
    // for IPv6 with a port; a name on every address it names). Each address that cannot be had now
    // is a line of the answer, and is tried again every Limits::retry (one that is not an address
    // at all is not).
    std::vector<std::string> Open(const std::vector<std::string>& addresses);
    // The ports listened on, in the order of the addresses (for port 0: the one given; 0
    // for an address not listened on yet). Any thread.
    std::vector<int> Ports() const;

    // Before the loop waits: tries again the addresses due, appends the listeners (none
    // while they rest); returns when it must be called again, if it must.
    std::optional<Clock::time_point> Prepare(std::vector<pollfd>& fds, Clock::time_point now);
    // After the wait, with the descriptors Prepare appended: takes at most `most`
    // connections in all from the listeners that reported some.
    void Accept(std::span<const pollfd> fds, std::size_t most, Clock::time_point now,
                const Take& take);

private:
    void Shed(int listener, Clock::time_point now);
    void Rest(Clock::time_point now);
    // Says `text` unless something like it was said within the minute.
    void NoteRarely(const std::string& text, Clock::time_point now);

    std::string m_server;
    Limits m_limits;
    Note m_note;
    ListenAddresses m_addresses;
    UniqueFd m_spare;
    Clock::time_point m_restUntil;
    std::optional<Clock::time_point> m_lastNote;
    // How many times Open was called, and as of the last Prepare: a connection waiting on a
    // listener closed between the two is taken at the next round.
    std::uint64_t m_opened = 0;
    std::uint64_t m_prepared = 0;
};

}  // namespace korvel
