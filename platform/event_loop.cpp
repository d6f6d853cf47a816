#include "platform/event_loop.h"

#include <algorithm>

#include "platform/virtual_clock.h"

namespace korvel {

EventLoop::EventLoop(Clock& clock) : m_clock(clock) {}

// Wake-ups are signalled with the lock held: the loop may return and be destroyed as soon
// as it sees the change, which must not happen while another thread is still notifying.
void EventLoop::Post(Task task) {
    std::lock_guard lock(m_mutex);
    m_posted.push_back(std::move(task));
    m_wake.notify_one();
}

void EventLoop::StartTimer(int id, Clock::duration period, Task task) {
    std::lock_guard lock(m_mutex);
    m_timers[id] = Timer{.period = period, .due = m_clock.Now() + period, .task = std::move(task)};
    m_wake.notify_one();
}

void EventLoop::StopTimer(int id) {
    std::lock_guard lock(m_mutex);
    m_timers.erase(id);
}

bool EventLoop::TimerRunning(int id) const {
    std::lock_guard lock(m_mutex);
    return m_timers.contains(id);
}

void EventLoop::Quit() {
    std::lock_guard lock(m_mutex);
    m_quit = true;
    m_wake.notify_all();
}

bool EventLoop::RunPosted() {
    for (;;) {
        Task task;
        {
            std::lock_guard lock(m_mutex);
            if (m_quit) {
                return false;
            }
            if (m_posted.empty()) {
                return true;
            }
            task = std::move(m_posted.front());
            m_posted.pop_front();
        }
        task();
    }
}

bool EventLoop::RunOneDueTimer(Clock::time_point limit) {
    Task task;
    {
        std::lock_guard lock(m_mutex);
        auto next = std::min_element(
            m_timers.begin(), m_timers.end(),
            [](const auto& a, const auto& b) { return a.second.due < b.second.due; });
        if (next == m_timers.end() || next->second.due > limit) {
            return false;
        }
        Timer& timer = next->second;
        if (auto* virtualClock = dynamic_cast<VirtualClock*>(&m_clock)) {
            virtualClock->AdvanceTo(timer.due);
        }
        timer.due += timer.period;
        // The task may stop or restart its own timer; it runs on a copy.
        task = timer.task;
    }
    task();
    return true;
}

void EventLoop::Run() {
    while (RunPosted()) {
        while (RunOneDueTimer(m_clock.Now())) {
            if (!RunPosted()) {
                return;
            }
        }
        std::unique_lock lock(m_mutex);
        if (m_quit) {
            return;
        }
        if (!m_posted.empty()) {
            continue;
        }
        // Post, StartTimer and Quit wake the wait; otherwise the next timer ends it.
        if (m_timers.empty()) {
            m_wake.wait(lock);
            continue;
        }
        Clock::time_point next = Clock::time_point::max();
        for (const auto& [id, timer] : m_timers) {
            next = std::min(next, timer.due);
        }
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - m_clock.Now());
        if (wait.count() > 0) {
            m_wake.wait_for(lock, wait);
        }
    }
}

bool EventLoop::RunFor(Clock::duration span) {
    const auto limit = m_clock.Now() + span;
    while (RunPosted()) {
        if (!RunOneDueTimer(limit)) {
            if (auto* virtualClock = dynamic_cast<VirtualClock*>(&m_clock)) {
                virtualClock->AdvanceTo(limit);
            }
            return RunPosted();
        }
    }
    return false;
}

}  // namespace korvel
