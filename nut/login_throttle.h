#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace korvel::nut {

// Wrong names and passwords: said in the log at most once a minute across every address,
// the rest counted into the next line (a flood from many addresses is one line a minute,
// never a line, a hook run and a history event each); and after kFreeFailures within a
// minute an address's next attempt waits until kHold after its last failure, so a guesser
// gets about one guess a second however many connections it opens, and a mistyped
// password costs nothing.
class LoginThrottle {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kFreeFailures = 3;
    static constexpr std::chrono::seconds kHold{1};
    static constexpr std::chrono::seconds kSayEvery{60};
    static constexpr std::chrono::seconds kMemory{60};
    static constexpr std::size_t kAddresses = 4096;

    // Failures not said since the last line, and from how many addresses (at most
    // kAddresses are told apart).
    struct Unsaid {
        int failures = 0;
        std::size_t addresses = 0;
    };
    struct Failure {
        bool say = false;  // log this one now
        Unsaid unsaid;     // and with it, these
    };

    Failure Failed(const std::string& address, Clock::time_point now);
    // The failures not said, once kSayEvery has passed since the last line: for a line of
    // their own when no failure has come to carry them.
    std::optional<Unsaid> Due(Clock::time_point now);
    // When Due has something to say; nothing while there is nothing unsaid.
    std::optional<Clock::time_point> NextDue() const;
    // When the address's next attempt may be answered; a time not after `now` when it may
    // be at once.
    Clock::time_point HeldUntil(const std::string& address, Clock::time_point now) const;

private:
    struct Address {
        int failures = 0;
        Clock::time_point last;
    };
    void Forget(Clock::time_point now);
    Unsaid TakeUnsaid(Clock::time_point now);

    std::unordered_map<std::string, Address> m_addresses;
    std::optional<Clock::time_point> m_said;  // the last line
    int m_unsaid = 0;
    std::unordered_set<std::string> m_unsaidFrom;
};

}  // namespace korvel::nut
