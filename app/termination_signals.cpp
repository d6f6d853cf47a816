/*
 * Turns stop signals into reads on a descriptor: Block masks them and returns their set, the
 * constructor opens a signalfd for it, and OnReadable hands on each pending signal.
 */
#include "app/termination_signals.h"

#include <sys/signalfd.h>
#include <unistd.h>

namespace korvel {

sigset_t TerminationSignals::Block() {
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Writing to a closed pipe or socket then fails with EPIPE instead of ending the process.
    signal(SIGPIPE, SIG_IGN);
    return stopSignals;
}

TerminationSignals::TerminationSignals(sigset_t stopSignals, std::function<void(int)> onSignal)
    : m_signals(::signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK)),
      m_onSignal(std::move(onSignal)) {}

void TerminationSignals::OnReadable() {
    signalfd_siginfo info{};
    // The descriptor is non-blocking, so the read fails and ends the loop once no signal is
    // pending.
    while (::read(m_signals.Get(), &info, sizeof info) == sizeof info) {
        m_onSignal(static_cast<int>(info.ssi_signo));
    }
}

}  // namespace korvel
