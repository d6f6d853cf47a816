#pragma once

#include <systemd/sd-bus.h>

#include <functional>
#include <memory>
#include <string>

#include "bus/bus_connection.h"
#include "monitor/pellam_dlg.h"
#include "platform/device_monitor.h"
#include "platform/event_loop.h"
#include "platform/port_map.h"
#include "platform/sleep_monitor.h"

namespace korvel {

// The platform's notices the monitor follows, served by the loop: logind's suspend and
// resume (the port closed before the sleep, looked for again after it) and udev's serial
// devices coming and going. One that cannot be had is said once; the monitor goes on
// without it.
class PlatformWatch {
public:
    struct Parts {
        EventLoop& loop;
        CPellamDlg& controller;
        const PortMap& portMap;
        std::function<void(const std::string&)> note;
    };

    explicit PlatformWatch(Parts parts);
    ~PlatformWatch();
    PlatformWatch(const PlatformWatch&) = delete;
    PlatformWatch& operator=(const PlatformWatch&) = delete;

    // `bus`: a system-bus connection the loop serves already (the bus service's), or none
    // for one of its own.
    void Start(sd_bus* bus);
    // Off the loop: on its thread, or once it has ended.
    void Stop();

private:
    void WatchSleep(sd_bus* bus);
    void WatchDevices();
    void OnDevice(const std::string& devnode, bool arrived);

    Parts m_parts;
    // The sleep notices' bus connection where the service has none to lend.
    std::unique_ptr<bus::BusConnection> m_ownBus;
    std::unique_ptr<SleepMonitor> m_sleep;
    std::unique_ptr<DeviceMonitor> m_devices;
};

}  // namespace korvel
