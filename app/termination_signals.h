#pragma once

#include <signal.h>

#include <functional>
#include <thread>

#include "platform/stop_event.h"
#include "platform/unique_fd.h"

namespace korvel {

// SIGINT, SIGTERM and SIGHUP end the program. They are blocked in every thread (Block runs
// before any thread starts) and read from a signalfd by one thread, which runs the front's
// way of ending for each. That thread ends with this object, so a front that declares it
// after what the callback reaches never hears a signal in its own teardown: a signal then
// stays blocked and goes with the process.
class TerminationSignals {
public:
    static sigset_t Block();

    TerminationSignals(sigset_t stopSignals, std::function<void()> onSignal);
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

private:
    UniqueFd m_signals;
    StopEvent m_stop;
    std::thread m_thread;
};

}  // namespace korvel
