#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <unordered_map>

namespace korvel::nut {

// Wrong names and passwords from one address: said in the log at most once a second (with
// how many went unsaid), and after kFreeFailures within a minute the address's next
// attempt waits until kHold after its last failure, so a guesser gets about one guess a
// second however many connections it opens, and a mistyped password costs nothing.
class LoginThrottle {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kFreeFailures = 3;
    static constexpr std::chrono::seconds kHold{1};
    static constexpr std::chrono::seconds kSayEvery{1};
    static constexpr std::chrono::seconds kMemory{60};
    static constexpr std::size_t kAddresses = 4096;

    struct Failure {
        bool say = false;  // log this one now
        int unsaid = 0;    // failures from the address not said since the last line
    };

    Failure Failed(const std::string& address, Clock::time_point now);
    // When the address's next attempt may be answered; a time not after `now` when it may
    // be at once.
    Clock::time_point HeldUntil(const std::string& address, Clock::time_point now) const;

private:
    struct Address {
        int failures = 0;
        Clock::time_point last;
        Clock::time_point said;
        bool saidOnce = false;
        int unsaid = 0;
    };
    void Forget(Clock::time_point now);

    std::unordered_map<std::string, Address> m_addresses;
};

}  // namespace korvel::nut
