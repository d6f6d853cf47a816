#include "platform/event_loop.h"

#include <poll.h>

#include <algorithm>
#include <thread>

#include "platform/timespec.h"

namespace korvel {
namespace {

Clock::duration Slack(Clock::duration period) {
    return period / 20;
}

// Without an eventfd (the descriptor table was full) a wake-up cannot end a wait, so no
// wait lasts longer than this.
constexpr auto kFallbackWait = std::chrono::milliseconds(50);

// The shorter of two waits, where a negative one has no limit.
Clock::duration Shorter(Clock::duration a, Clock::duration b) {
    if (a < Clock::duration::zero()) {
        return b;
    }
    if (b < Clock::duration::zero()) {
        return a;
    }
    return std::min(a, b);
}

}  // namespace

EventLoop::EventLoop(Clock& clock) : m_clock(clock) {}

// Wake-ups are signalled with the lock held: the loop may return and be destroyed as soon
// as it sees the change, which must not happen while another thread is still notifying.
// The loop's own thread needs none: it looks at the queue and the timers before it waits.
void EventLoop::WakeLocked() {
    if (std::this_thread::get_id() != m_runner) {
        m_wake.Set();
    }
}

void EventLoop::Post(Task task) {
    std::lock_guard lock(m_mutex);
    m_posted.push_back(std::move(task));
    WakeLocked();
}

void EventLoop::StartTimer(int id, Clock::duration period, Task task) {
    std::lock_guard lock(m_mutex);
    m_timers[id] = Timer{.period = period, .due = m_clock.Now() + period, .task = std::move(task)};
    WakeLocked();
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
    m_wake.Set();
}

void EventLoop::AddSource(LoopSource* source) {
    std::lock_guard lock(m_mutex);
    m_sources.push_back(source);
    WakeLocked();
}

void EventLoop::RemoveSource(LoopSource* source) {
    std::lock_guard lock(m_mutex);
    std::erase(m_sources, source);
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

bool EventLoop::RunOneDueTimer(Clock::time_point limit, bool coarse) {
    Task task;
    {
        std::lock_guard lock(m_mutex);
        const auto runsAt = [coarse](const Timer& timer) {
            return coarse ? timer.due - Slack(timer.period) : timer.due;
        };
        auto next = std::min_element(
            m_timers.begin(), m_timers.end(),
            [&](const auto& a, const auto& b) { return runsAt(a.second) < runsAt(b.second); });
        if (next == m_timers.end() || runsAt(next->second) > limit) {
            return false;
        }
        Timer& timer = next->second;
        m_clock.AdvanceTo(timer.due);
        timer.due += timer.period;
        // The task may stop or restart its own timer; it runs on a copy.
        task = timer.task;
    }
    task();
    return true;
}

// Negative when no timer runs.
Clock::duration EventLoop::UntilNextTimer() const {
    if (m_timers.empty()) {
        return Clock::duration(-1);
    }
    Clock::time_point next = Clock::time_point::max();
    for (const auto& [id, timer] : m_timers) {
        next = std::min(next, timer.due);
    }
    return std::max(next - m_clock.Now(), Clock::duration::zero());
}

void EventLoop::Run() {
    {
        std::lock_guard lock(m_mutex);
        m_runner = std::this_thread::get_id();
    }
    while (RunPosted()) {
        while (RunOneDueTimer(m_clock.Now(), true)) {
            if (!RunPosted()) {
                return;
            }
        }
        Clock::duration wait;
        {
            std::lock_guard lock(m_mutex);
            if (m_quit) {
                return;
            }
            if (!m_posted.empty()) {
                continue;
            }
            wait = UntilNextTimer();
        }
        if (wait != Clock::duration::zero()) {
            Wait(wait);
        }
    }
}

void EventLoop::Wait(Clock::duration wait) {
    std::vector<LoopSource*> sources;
    {
        std::lock_guard lock(m_mutex);
        sources = m_sources;
    }
    std::vector<pollfd> fds{{.fd = m_wake.Fd(), .events = POLLIN, .revents = 0}};
    if (m_wake.Fd() < 0) {
        wait = Shorter(wait, kFallbackWait);
    }
    using Steady = std::chrono::steady_clock;
    const auto start = Steady::now();
    struct Prepared {
        std::size_t first;  // its descriptors in `fds`
        std::size_t count;
        Steady::time_point deadline;
    };
    std::vector<Prepared> prepared;
    prepared.reserve(sources.size());
    for (LoopSource* source : sources) {
        const std::size_t first = fds.size();
        const auto timeout = source->Prepare(fds);
        prepared.push_back({.first = first,
                            .count = fds.size() - first,
                            .deadline = timeout < LoopSource::duration::zero()
                                            ? Steady::time_point::max()
                                            : start + timeout});
        wait = Shorter(wait, timeout);
    }
    const timespec limit = ToTimespec(wait);
    const int ready =
        ::ppoll(fds.data(), fds.size(), wait < Clock::duration::zero() ? nullptr : &limit, nullptr);
    if (ready < 0) {
        return;  // EINTR: the loop looks at its work again
    }
    // Post, StartTimer and Quit set the event; it is cleared before the next look at the
    // queue, so a change made after that look ends the following wait at once.
    if (fds[0].revents != 0) {
        m_wake.Reset();
    }
    const auto now = Steady::now();
    for (std::size_t i = 0; i < sources.size(); ++i) {
        LoopSource* source = sources[i];
        {
            // A source dispatched before it may have removed this one.
            std::lock_guard lock(m_mutex);
            if (std::find(m_sources.begin(), m_sources.end(), source) == m_sources.end()) {
                continue;
            }
        }
        const std::span<const pollfd> own(fds.data() + prepared[i].first, prepared[i].count);
        const bool reported =
            std::any_of(own.begin(), own.end(), [](const pollfd& fd) { return fd.revents != 0; });
        if (reported || now >= prepared[i].deadline) {
            source->Dispatch(own);
        }
    }
}

bool EventLoop::RunFor(Clock::duration span) {
    const auto limit = m_clock.Now() + span;
    while (RunPosted()) {
        if (!RunOneDueTimer(limit, false)) {
            m_clock.AdvanceTo(limit);
            return RunPosted();
        }
    }
    return false;
}

}  // namespace korvel
