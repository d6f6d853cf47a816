#pragma once

#include <poll.h>

#include <chrono>
#include <span>
#include <vector>

namespace korvel {

// What the event loop waits on besides its own tasks and timers: a bus connection, a
// server's listeners and clients, a signal descriptor, children. Before every wait the loop
// asks each source for its descriptors and how long it may wait; after the wait it hands
// each source back what its own descriptors reported. Each call is made on the loop's
// thread, and a dispatch does a bounded amount of work, so that no source keeps the others
// from their turn.
class LoopSource {
public:
    using duration = std::chrono::steady_clock::duration;

    virtual ~LoopSource() = default;

    // Appends the descriptors to wait on now, each with the poll() events wanted; returns
    // how soon the source must be dispatched even if nothing comes (negative: no limit).
    virtual duration Prepare(std::vector<pollfd>& fds) = 0;
    // After a wait in which one of its descriptors reported something, or its timeout ran
    // out: the descriptors it appended, with their revents.
    virtual void Dispatch(std::span<const pollfd> fds) = 0;
};

}  // namespace korvel
