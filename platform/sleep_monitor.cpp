#include "platform/sleep_monitor.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>

#include <cstring>

#include "platform/logind.h"

namespace korvel {

struct SleepSignal {
    static int Handle(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto* monitor = static_cast<SleepMonitor*>(userdata);
        // sd-bus stores a "b" value as an int, so a bool here would be overrun.
        int start = 0;
        if (sd_bus_message_read(message, "b", &start) < 0) {
            return 0;
        }
        if (start != 0) {
            monitor->Sleeping();
        } else {
            monitor->Resumed();
        }
        return 0;
    }

    static int Locked(sd_bus_message* reply, void* userdata, sd_bus_error*) {
        auto* monitor = static_cast<SleepMonitor*>(userdata);
        int received = -1;
        if (!sd_bus_message_is_method_error(reply, nullptr) &&
            sd_bus_message_read(reply, "h", &received) >= 0) {
            // The reply owns the descriptor it carries and closes it when freed, so a duplicate is
            // kept.
            monitor->m_inhibitor.Reset(::fcntl(received, F_DUPFD_CLOEXEC, 3));
        }
        // Cleared after an error too; otherwise AskForLock would never ask again.
        monitor->m_lockCall.reset();
        return 0;
    }
};

SleepMonitor::SleepMonitor(BeforeSleep beforeSleep, Callback afterResume)
    : m_beforeSleep(std::move(beforeSleep)), m_afterResume(std::move(afterResume)) {}

void SleepMonitor::SlotRelease::operator()(sd_bus_slot* slot) const {
    sd_bus_slot_unref(slot);
}

// A completion handed to m_beforeSleep may run after this object is gone; the shared flag stops it
// from touching members.
SleepMonitor::~SleepMonitor() {
    *m_alive = false;
}

Failure SleepMonitor::Start(sd_bus* bus) {
    sd_bus_slot* slot = nullptr;
    const int result =
        sd_bus_match_signal(bus, &slot, logind::kService, logind::kPath, logind::kManager,
                            "PrepareForSleep", &SleepSignal::Handle, this);
    if (result < 0) {
        return Failure::OfErrno("cannot watch logind", result);
    }
    m_bus = bus;
    m_match.reset(slot);
    AskForLock();
    return {};
}

void SleepMonitor::AskForLock() {
    if (m_inhibitor || m_lockCall) {
        return;
    }
    sd_bus_slot* slot = nullptr;
    if (sd_bus_call_method_async(m_bus, &slot, logind::kService, logind::kPath, logind::kManager,
                                 "Inhibit", &SleepSignal::Locked, this, "ssss", "sleep",
                                 "Korvel monitor", "Closing the battery module's serial port",
                                 "delay") >= 0) {
        m_lockCall.reset(slot);
    }
}

void SleepMonitor::Sleeping() {
    const std::uint64_t sleep = ++m_sleeps;
    m_beforeSleep([this, alive = m_alive, sleep] {
        // A late completion must not release a newer lock: one from sleep 1 that arrives after the
        // resume finds m_sleeps at 2 and does nothing.
        if (*alive && sleep == m_sleeps) {
            m_inhibitor.Reset();  // the suspend may go on
        }
    });
}

void SleepMonitor::Resumed() {
    ++m_sleeps;
    m_afterResume();
    AskForLock();
}

}  // namespace korvel
