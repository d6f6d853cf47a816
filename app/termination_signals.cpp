#include "app/termination_signals.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>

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
        for (;;) {
            pollfd fds[2] = {{.fd = m_signals.Get(), .events = POLLIN, .revents = 0},
                             {.fd = m_stop.Fd(), .events = POLLIN, .revents = 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;
            }
            if ((fds[1].revents & POLLIN) != 0) {
                return;
            }
            signalfd_siginfo info{};
            if ((fds[0].revents & POLLIN) != 0 &&
                ::read(m_signals.Get(), &info, sizeof info) == sizeof info) {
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
