#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/loop_source.h"
#include "platform/wake_event.h"

namespace korvel {

// The user-interface thread's work queue of the headless front and of the tests: posted
// tasks and numbered repeating timers, as a window's message queue and SetTimer give them.
// Timers run on the injected clock: Run() sleeps in real time on the system clock, while
// RunFor() drives a virtual clock forward from one due job to the next. In real time a
// timer may run up to a twentieth of its period early, as coarse timers do, so that timers
// of the same period share one wake-up whatever their phase; its own phase is kept.
// Run() also waits on the descriptors of the sources added to it (RunFor does not: the
// virtual clock's tests drive no descriptors).
class EventLoop {
public:
    using Task = std::function<void()>;

    explicit EventLoop(Clock& clock);

    // Safe from any thread.
    void Post(Task task);
    // Starts or restarts timer `id`: `task` runs every `period`, first after one period.
    void StartTimer(int id, Clock::duration period, Task task);
    void StopTimer(int id);
    bool TimerRunning(int id) const;
    void Quit();
    // Before Run() or on the loop's thread; the source outlives its membership.
    void AddSource(LoopSource* source);
    void RemoveSource(LoopSource* source);

    // Runs until Quit(), waiting in real time (for the machine's clock).
    void Run();
    // Runs every task and timer due within `span` of virtual time, advancing the clock
    // (which must then be a virtual one) from job to job. Returns false after Quit().
    bool RunFor(Clock::duration span);

private:
    struct Timer {
        Clock::duration period;
        Clock::time_point due;
        Task task;
    };

    bool RunPosted();
    // Runs the earliest timer due by `limit` (less its slack when `coarse`).
    bool RunOneDueTimer(Clock::time_point limit, bool coarse);
    Clock::duration UntilNextTimer() const;
    void WakeLocked();
    // Waits up to `wait` (negative: without limit) for a wake-up or a source's descriptor,
    // then dispatches the sources that are due.
    void Wait(Clock::duration wait);

    Clock& m_clock;
    mutable std::mutex m_mutex;
    WakeEvent m_wake;
    std::deque<Task> m_posted;
    std::map<int, Timer> m_timers;
    std::vector<LoopSource*> m_sources;
    bool m_quit = false;
    std::thread::id m_runner;
};

}  // namespace korvel
