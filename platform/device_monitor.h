#pragma once

#include <functional>
#include <string>
#include <thread>

#include "platform/stop_event.h"

namespace korvel {

// Arrival and removal of serial devices, from udev's monitor of the tty subsystem.
class DeviceMonitor {
public:
    using Callback = std::function<void(const std::string& devnode)>;

    DeviceMonitor(Callback arrived, Callback removed);
    ~DeviceMonitor();
    DeviceMonitor(const DeviceMonitor&) = delete;
    DeviceMonitor& operator=(const DeviceMonitor&) = delete;

    // False, with the reason, where udev's events cannot be had (containers, no udevd).
    bool Start(std::string* error);

private:
    void Run();

    Callback m_arrived;
    Callback m_removed;
    void* m_udev = nullptr;     // udev*
    void* m_monitor = nullptr;  // udev_monitor*
    StopEvent m_stop;
    std::thread m_thread;
};

}  // namespace korvel
