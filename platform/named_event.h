#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

namespace korvel {

// A process-wide auto-reset event reached by name, standing in for a named event object:
// Set wakes one waiter (or the next one to wait) and the event resets itself.
class NamedEvent {
public:
    // The event of that name, created on first use; lives until the process ends.
    static NamedEvent& Get(const std::string& name);

    void Set();
    // True when the event was signalled within the time-out; consumes the signal.
    bool Wait(std::chrono::milliseconds timeout);

    NamedEvent() = default;
    NamedEvent(const NamedEvent&) = delete;
    NamedEvent& operator=(const NamedEvent&) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_signalled;
    bool m_set = false;
};

}  // namespace korvel
