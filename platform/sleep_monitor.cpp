#include "platform/sleep_monitor.h"

#include <fcntl.h>
#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstring>

#include "platform/logind.h"

namespace korvel {
namespace {

int TakeInhibitor(sd_bus* bus) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int fd = -1;
    if (sd_bus_call_method(bus, logind::kService, logind::kPath, logind::kManager, "Inhibit",
                           &error, &reply, "ssss", "sleep", "Korvel monitor",
                           "Closing the battery module's serial port", "delay") >= 0) {
        int received = -1;
        if (sd_bus_message_read(reply, "h", &received) >= 0) {
            fd = ::fcntl(received, F_DUPFD_CLOEXEC, 3);
        }
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return fd;
}

}  // namespace

struct SleepSignal {
    static int Handle(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto* monitor = static_cast<SleepMonitor*>(userdata);
        int start = 0;
        if (sd_bus_message_read(message, "b", &start) < 0) {
            return 0;
        }
        if (start != 0) {
            monitor->m_beforeSleep();
            monitor->m_inhibitor.Reset();
        } else {
            monitor->m_afterResume();
            if (!monitor->m_inhibitor) {
                monitor->m_inhibitor.Reset(TakeInhibitor(monitor->m_bus.get()));
            }
        }
        return 0;
    }
};

SleepMonitor::SleepMonitor(Callback beforeSleep, Callback afterResume)
    : m_beforeSleep(std::move(beforeSleep)), m_afterResume(std::move(afterResume)) {}

void SleepMonitor::BusRelease::operator()(sd_bus* bus) const {
    sd_bus_flush_close_unref(bus);
}

void SleepMonitor::BusRelease::operator()(sd_bus_slot* slot) const {
    sd_bus_slot_unref(slot);
}

SleepMonitor::~SleepMonitor() {
    if (m_thread.joinable()) {
        m_stop.Fire();
        m_thread.join();
    }
}

bool SleepMonitor::Start(std::string* error) {
    sd_bus* bus = nullptr;
    int result = sd_bus_open_system(&bus);
    if (result < 0) {
        *error = std::string("no system bus (") + std::strerror(-result) + ")";
        return false;
    }
    m_bus.reset(bus);
    sd_bus_slot* slot = nullptr;
    result = sd_bus_match_signal(bus, &slot, logind::kService, logind::kPath, logind::kManager,
                                 "PrepareForSleep", &SleepSignal::Handle, this);
    if (result < 0) {
        *error = std::string("cannot watch logind (") + std::strerror(-result) + ")";
        return false;
    }
    m_slot.reset(slot);
    m_inhibitor.Reset(TakeInhibitor(bus));
    m_thread = std::thread([this] { Run(); });
    return true;
}

void SleepMonitor::Run() {
    sd_bus* bus = m_bus.get();
    for (;;) {
        while (sd_bus_process(bus, nullptr) > 0) {
        }
        pollfd fds[2] = {{.fd = sd_bus_get_fd(bus),
                          .events = static_cast<short>(sd_bus_get_events(bus)),
                          .revents = 0},
                         {.fd = m_stop.Fd(), .events = POLLIN, .revents = 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
            return;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            return;
        }
    }
}

}  // namespace korvel
