#pragma once

#include <initializer_list>
#include <thread>

#include "platform/event_loop.h"
#include "platform/loop_source.h"
#include "platform/stoppable_clock.h"

namespace korvel::test {

// An event loop in real time on a thread of its own, serving the sources it was given, as
// the monitor's loop serves its servers. The sources are added before the thread starts and
// outlive it: destroy this first.
class LoopThread {
public:
    explicit LoopThread(std::initializer_list<LoopSource*> sources) {
        for (LoopSource* source : sources) {
            m_loop.AddSource(source);
        }
        m_thread = std::thread([this] { m_loop.Run(); });
    }
    ~LoopThread() {
        m_loop.Quit();
        m_thread.join();
    }
    LoopThread(const LoopThread&) = delete;
    LoopThread& operator=(const LoopThread&) = delete;

    EventLoop& Loop() { return m_loop; }

private:
    StoppableClock m_clock;
    EventLoop m_loop{m_clock};
    std::thread m_thread;
};

}  // namespace korvel::test
