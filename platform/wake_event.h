#pragma once

#include <chrono>

#include "platform/unique_fd.h"

namespace korvel {

// A flag one thread sets and another sleeps on, as an eventfd: a wait that times out costs
// one system call and one wake-up, where a condition variable's timed wait costs two calls
// (the wait and the wake of its internal futex) and often a second wake-up.
class WakeEvent {
public:
    using duration = std::chrono::steady_clock::duration;

    WakeEvent();

    // Safe from any thread; the flag stays set until Reset().
    void Set();
    void Reset();
    // Sleeps until the flag is set or `timeout` has passed; a negative timeout waits for
    // the flag alone. True when the flag is set.
    bool WaitFor(duration timeout);
    // For a poll() over this flag and other descriptors: readable while set.
    int Fd() const { return m_fd.Get(); }

private:
    UniqueFd m_fd;
};

}  // namespace korvel
