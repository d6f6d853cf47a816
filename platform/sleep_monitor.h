#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/stop_event.h"
#include "platform/unique_fd.h"

struct sd_bus;
struct sd_bus_slot;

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

    struct BusRelease {
        void operator()(sd_bus* bus) const;
        void operator()(sd_bus_slot* slot) const;
    };

    Callback m_beforeSleep;
    Callback m_afterResume;
    // The match slot belongs to the bus connection and goes first.
    std::unique_ptr<sd_bus, BusRelease> m_bus;
    std::unique_ptr<sd_bus_slot, BusRelease> m_slot;
    UniqueFd m_inhibitor;
    StopEvent m_stop;
    std::thread m_thread;

    friend struct SleepSignal;
};

}  // namespace korvel
