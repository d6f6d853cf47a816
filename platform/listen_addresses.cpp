/*
 * Keeps the set of listening addresses in step with the option's texts and retries those that
 * failed. Open carries over the entries whose text is unchanged, closes the rest and then opens
 * the new ones; a failed one stays in the list with its problem. The owner waits until NextRetry
 * and calls Retry, which reports through the note callback. An entry counts as listening once one
 * of its sockets is up, so a name that is only partly bound is not retried.
 */
#include "platform/listen_addresses.h"

#include <algorithm>

namespace korvel {

ListenAddresses::ListenAddresses(std::string option, std::string server, int defaultPort,
                                 std::chrono::milliseconds retry, Note note)
    : m_option(std::move(option)),
      m_server(std::move(server)),
      m_defaultPort(defaultPort),
      m_retry(retry),
      m_note(std::move(note)) {}

// Whole seconds: 30000 ms reads "30 s".
std::string ListenAddresses::Again() const {
    return "; tried again every " + std::to_string(m_retry.count() / 1000) + " s";
}

std::vector<std::string> ListenAddresses::Open(const std::vector<std::string>& texts) {
    std::vector<std::optional<Address>> slots(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const auto same = std::find_if(m_addresses.begin(), m_addresses.end(),
                                       [&](const Address& a) { return a.text == texts[i]; });
        if (same != m_addresses.end()) {
            slots[i] = std::move(*same);
            // The entry now lives in its slot, so the clear below does not close it.
            m_addresses.erase(same);
        }
    }
    {
        // Those no longer named close first: one may hold the port a new one names.
        std::lock_guard lock(m_portsMutex);
        m_addresses.clear();
    }
    std::vector<std::string> problems;
    std::vector<Address> opened;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (!slots[i]) {
            std::optional<ListenAddress> address = ListenAddress::Parse(texts[i], m_defaultPort);
            if (!address) {
                problems.push_back(m_option + " " + texts[i] +
                                   ": expected ADDRESS[:PORT] or [IPV6]:PORT");
                // A text that does not parse gets no entry: it is never retried and has no place
                // in what Ports returns.
                continue;
            }
            std::string problem = Listen(*address);
            slots[i] = Address{.text = texts[i], .listen = std::move(*address), .problem = problem};
        }
        // Also true of a carried-over entry that is still down: it is not tried here, but its last
        // problem is reported again.
        if (!slots[i]->problem.empty()) {
            problems.push_back(slots[i]->problem + Again());
        }
        opened.push_back(std::move(*slots[i]));
    }
    {
        std::lock_guard lock(m_portsMutex);
        m_addresses = std::move(opened);
    }
    // Each Open starts a full new interval, for carried-over entries as well.
    m_nextRetry = Clock::now() + m_retry;
    return problems;
}

std::string ListenAddresses::Listen(ListenAddress& address) {
    std::string partial;
    std::string problem;
    {
        // Listen changes the port that Ports may be reading on another thread. The lock ends
        // before m_note is called, so the callback can itself call Ports without deadlock.
        std::lock_guard lock(m_portsMutex);
        problem = address.Listen(&partial);
    }
    if (!partial.empty()) {
        m_note(m_server + ": " + m_option + " " + partial +
               " (the name's other addresses are listened on)");
    }
    return problem.empty() ? problem : m_option + " " + problem;
}

void ListenAddresses::Retry(Clock::time_point now) {
    if (now < m_nextRetry) {
        return;
    }
    // Counted from `now`, not from the missed deadline, so a late call is not followed by a burst
    // of catch-up tries.
    m_nextRetry = now + m_retry;
    for (Address& address : m_addresses) {
        if (address.listen.Listening()) {
            continue;
        }
        std::string problem = Listen(address.listen);
        if (problem.empty()) {
            m_note(m_server + ": listening on " + address.listen.Text() + " now");
        } else if (problem != address.problem) {
            // Said only when the reason changes; a port that stays taken is not announced at every
            // try.
            m_note(m_server + ": " + problem + Again());
        }
        address.problem = std::move(problem);
    }
}

// An empty list also gives nothing, as all_of is true for it.
std::optional<ListenAddresses::Clock::time_point> ListenAddresses::NextRetry() const {
    if (std::all_of(m_addresses.begin(), m_addresses.end(),
                    [](const Address& a) { return a.listen.Listening(); })) {
        return std::nullopt;
    }
    return m_nextRetry;
}

std::vector<int> ListenAddresses::Listeners() const {
    std::vector<int> fds;
    for (const Address& address : m_addresses) {
        for (const UniqueFd& listener : address.listen.Listeners()) {
            // Borrowed descriptors: m_addresses still owns them, so the list has to be fetched
            // again after Open or Retry.
            fds.push_back(listener.Get());
        }
    }
    return fds;
}

std::vector<int> ListenAddresses::Ports() const {
    std::lock_guard lock(m_portsMutex);
    std::vector<int> ports;
    for (const Address& address : m_addresses) {
        ports.push_back(address.listen.Port());
    }
    return ports;
}

}  // namespace korvel
