/*
 * Hands out events from one table for the whole process and carries a signal from Set to a single
 * Wait.
 */
#include "platform/named_event.h"

#include <map>
#include <memory>

namespace korvel {

NamedEvent& NamedEvent::Get(const std::string& name) {
    static std::mutex registryMutex;
    static std::map<std::string, std::unique_ptr<NamedEvent>> registry;
    std::lock_guard lock(registryMutex);
    auto& slot = registry[name];
    if (!slot) {
        slot = std::make_unique<NamedEvent>();
    }
    return *slot;
}

void NamedEvent::Set() {
    {
        std::lock_guard lock(m_mutex);
        // The flag keeps a signal that comes while no one waits; several before the next Wait
        // count as one.
        m_set = true;
    }
    m_signalled.notify_one();
}

bool NamedEvent::Wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    if (!m_signalled.wait_for(lock, timeout, [this] { return m_set; })) {
        return false;
    }
    m_set = false;
    return true;
}

}  // namespace korvel
