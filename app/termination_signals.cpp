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
    signal(SIGPIPE, SIG_IGN);
    return stopSignals;
}

TerminationSignals::TerminationSignals(sigset_t stopSignals, std::function<void()> onSignal)
    : m_signals(::signalfd(-1, &stopSignals, SFD_CLOEXEC)) {
    m_thread = std::thread([this, onSignal = std::move(onSignal)] {
        signalfd_siginfo info{};
        while (m_stop.WaitReadable(m_signals.Get())) {
            if (::read(m_signals.Get(), &info, sizeof info) == sizeof info) {
                onSignal();
            }
        }
    });
}

TerminationSignals::~TerminationSignals() {
    m_stop.Fire();
    m_thread.join();
}

}  // namespace korvel
