#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/listen_address.h"

namespace korvel {

// The addresses a network server listens on, as its repeatable option names them. One that
// cannot be had (a port taken, an address not up yet) is tried again every `retry` until it
// can: the server runs meanwhile on the others, or on none.
class ListenAddresses {
public:
    using Clock = std::chrono::steady_clock;
    using Note = std::function<void(const std::string&)>;

    // `option` ("--nut-listen") and `server` ("NUT server") name them in what is said;
    // `note` gets what changes later, from the server's thread.
    ListenAddresses(std::string option, std::string server, int defaultPort,
                    std::chrono::milliseconds retry, Note note);

    // Listens on each, and on no other: an address listened on already stays open (its
    // connections are not the listener's), one no longer named is closed. A line for each
    // that is no address, and for each that cannot be had now (tried again from the next
    // Retry on).
    std::vector<std::string> Open(const std::vector<std::string>& texts);
    // Tries again, once `retry` has passed, those not listened on; says what came of it.
    void Retry(Clock::time_point now);
    // When Retry has something to do; nothing while every address is listened on.
    std::optional<Clock::time_point> NextRetry() const;

    // Every listening descriptor. The server's thread.
    std::vector<int> Listeners() const;
    // The ports listened on, in the order of the addresses (for port 0: the one given; 0
    // for an address not listened on yet). Any thread.
    std::vector<int> Ports() const;

private:
    struct Address {
        std::string text;  // as named
        ListenAddress listen;
        std::string problem;  // why it is not listened on; empty while it is
    };

    // Binds every address `address` names; empty, or why not.
    std::string Listen(ListenAddress& address);
    std::string Again() const;

    std::string m_option;
    std::string m_server;
    int m_defaultPort;
    std::chrono::milliseconds m_retry;
    Note m_note;
    std::vector<Address> m_addresses;
    mutable std::mutex m_portsMutex;
    Clock::time_point m_nextRetry;
};

}  // namespace korvel
