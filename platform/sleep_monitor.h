#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/failure.h"
#include "platform/unique_fd.h"

struct sd_bus;
struct sd_bus_slot;

namespace korvel {

// Suspend and resume notices from logind's PrepareForSleep signal, on a bus connection the
// event loop serves. A delay inhibitor lock is held while awake, so that the suspend waits
// until the front says it is ready (the port is then closed) or logind's delay runs out.
// Every call is made on the loop's thread, and none of them waits for logind.
class SleepMonitor {
public:
    // A suspend is coming: call `ready` on the loop's thread once the port is closed.
    using BeforeSleep = std::function<void(std::function<void()> ready)>;
    using Callback = std::function<void()>;

    SleepMonitor(BeforeSleep beforeSleep, Callback afterResume);
    ~SleepMonitor();
    SleepMonitor(const SleepMonitor&) = delete;
    SleepMonitor& operator=(const SleepMonitor&) = delete;

    // Watches logind on `bus` and asks for the lock; why not, where logind's signal cannot
    // be watched.
    Failure Start(sd_bus* bus);

private:
    struct SlotRelease {
        void operator()(sd_bus_slot* slot) const;
    };
    using Slot = std::unique_ptr<sd_bus_slot, SlotRelease>;

    void Sleeping();
    void Resumed();
    void AskForLock();

    BeforeSleep m_beforeSleep;
    Callback m_afterResume;
    sd_bus* m_bus = nullptr;
    Slot m_match;
    Slot m_lockCall;  // the Inhibit call on its way, if any
    UniqueFd m_inhibitor;
    // Which sleep a `ready` belongs to: one that comes after the resume is stale.
    std::uint64_t m_sleeps = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

    friend struct SleepSignal;
};

}  // namespace korvel
