#pragma once

#include <signal.h>

#include <functional>

#include "platform/readable_source.h"
#include "platform/unique_fd.h"

namespace korvel {

// SIGINT, SIGTERM and SIGHUP end the program. They are blocked in every thread (Block runs
// before any thread starts) and read from a signalfd by the front's loop, which runs the
// front's way of ending for each. Once this is gone from the loop (the front's teardown) a
// signal stays blocked and goes with the process.
class TerminationSignals final : public ReadableSource {
public:
    static sigset_t Block();

    TerminationSignals(sigset_t stopSignals, std::function<void()> onSignal);
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    int Fd() const override { return m_signals.Get(); }
    void OnReadable() override;

private:
    UniqueFd m_signals;
    std::function<void()> m_onSignal;
};

}  // namespace korvel
