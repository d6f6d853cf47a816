#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "platform/stop_event.h"

namespace korvel {

// Suspend and resume notices from logind's PrepareForSleep signal. A delay inhibitor lock
// is held while awake, so that the suspend waits until the "before sleep" callback has
// returned (the port is then closed) or logind's delay runs out.
class SleepMonitor {
public:
    using Callback = std::function<void()>;

    SleepMonitor(Callback beforeSleep, Callback afterResume);
    ~SleepMonitor();
    SleepMonitor(const SleepMonitor&) = delete;
    SleepMonitor& operator=(const SleepMonitor&) = delete;

    // False, with the reason, where there is no system bus or no logind.
    bool Start(std::string* error);

private:
    void Run();

    Callback m_beforeSleep;
    Callback m_afterResume;
    void* m_bus = nullptr;  // sd_bus*, kept opaque so the header needs no systemd header
    void* m_slot = nullptr;
    int m_inhibitor = -1;
    StopEvent m_stop;
    std::thread m_thread;

    friend struct SleepSignal;
};

}  // namespace korvel
