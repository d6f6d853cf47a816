#pragma once

#include <signal.h>

#include <functional>

#include "platform/readable_source.h"
#include "platform/unique_fd.h"

namespace korvel {

// SIGINT, SIGTERM and SIGHUP: the signals that end the program, or for the daemon (SIGHUP)
// reload its configuration. They are blocked in every thread (Block runs before any thread
// starts) and read from a signalfd by the front's loop, which runs the front's way of
// dealing with each. Once this is gone from the loop (the front's teardown) a
// signal stays blocked and goes with the process.
class TerminationSignals final : public ReadableSource {
public:
    static sigset_t Block();

    // `onSignal` hears each signal's number.
    TerminationSignals(sigset_t stopSignals, std::function<void(int)> onSignal);
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    int Fd() const override { return m_signals.Get(); }
    void OnReadable() override;

private:
    UniqueFd m_signals;
    std::function<void(int)> m_onSignal;
};

}  // namespace korvel
