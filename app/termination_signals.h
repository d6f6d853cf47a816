#pragma once

#include <signal.h>

#include <functional>
#include <thread>

namespace korvel {

// SIGINT, SIGTERM and SIGHUP end the program. They are blocked in every thread (Block runs
// before any thread starts) and taken by one thread, which runs the front's way of ending.
class TerminationSignals {
public:
    static sigset_t Block() {
        sigset_t stopSignals;
        sigemptyset(&stopSignals);
        sigaddset(&stopSignals, SIGINT);
        sigaddset(&stopSignals, SIGTERM);
        sigaddset(&stopSignals, SIGHUP);
        pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
        signal(SIGPIPE, SIG_IGN);
        return stopSignals;
    }

    // `onSignal` runs on the waiting thread, which lives until the process ends.
    static void OnSignal(sigset_t stopSignals, std::function<void()> onSignal) {
        std::thread([stopSignals, onSignal = std::move(onSignal)] {
            int received = 0;
            sigwait(&stopSignals, &received);
            onSignal();
        }).detach();
    }
};

}  // namespace korvel
