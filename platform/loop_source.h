#pragma once

#include <chrono>

namespace korvel {

// A descriptor that another party keeps and the event loop waits on (a bus connection):
// before every wait the loop asks what to wait for and for how long, and after it hands
// over what came. Each call is made on the loop's thread.
class LoopSource {
public:
    using duration = std::chrono::steady_clock::duration;

    virtual ~LoopSource() = default;

    virtual int Fd() const = 0;
    // The poll() events wanted now.
    virtual short Events() = 0;
    // How soon the source must be dispatched even if nothing comes; negative for no limit.
    virtual duration Timeout() = 0;
    // After a wait in which the descriptor reported `revents`, or the timeout ran out (0).
    virtual void Dispatch(short revents) = 0;
};

}  // namespace korvel
