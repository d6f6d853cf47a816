/*
 * Ties the platform's sleep and serial-device notices to the monitor's controller. Start sets up
 * the two watches in turn, and either may fail without stopping the other: the failure becomes a
 * note and that monitor object is dropped. Device events pass through the port map first, so the
 * controller hears port names instead of device nodes. Stop takes back what Start gave the loop,
 * and the destructor runs it too.
 */
#include "app/platform_watch.h"

#include <utility>

namespace korvel {

PlatformWatch::PlatformWatch(Parts parts) : m_parts(std::move(parts)) {}

PlatformWatch::~PlatformWatch() {
    Stop();
}

void PlatformWatch::Start(sd_bus* bus) {
    WatchSleep(bus);
    WatchDevices();
}

void PlatformWatch::WatchSleep(sd_bus* bus) {
    m_sleep = std::make_unique<SleepMonitor>(
        [this](std::function<void()> ready) {
            // The suspend waits until the port is closed, which the monitor thread does at
            // its next cycle's start.
            m_parts.controller.OnSuspendQuery([this, ready] { m_parts.loop.Post(ready); });
        },
        [this] { m_parts.controller.OnResume(); });
    Failure failure;
    // A lent bus is used as it is and not added to the loop here. Only a connection opened here is
    // owned, added, and later removed by Stop.
    if (bus == nullptr) {
        if (bus::BusConnection::Opened connection = bus::BusConnection::OpenSystem()) {
            m_ownBus = std::move(*connection);
            m_parts.loop.AddSource(m_ownBus.get());
            bus = m_ownBus->Get();
        } else {
            failure = connection.Error();
        }
    }
    if (bus != nullptr) {
        failure = m_sleep->Start(bus);
    }
    if (failure) {
        m_parts.note("no suspend and resume notices: " + failure.Describe());
        m_sleep.reset();
    }
}

void PlatformWatch::WatchDevices() {
    m_devices = std::make_unique<DeviceMonitor>(
        [this](const std::string& devnode) { OnDevice(devnode, true); },
        [this](const std::string& devnode) { OnDevice(devnode, false); });
    if (const Failure failure = m_devices->Start()) {
        m_parts.note("no hot-plug notices (" + failure.Describe() +
                     "); a port whose device went away is searched for every cycle");
        m_devices.reset();
    } else {
        m_parts.loop.AddSource(m_devices.get());
    }
}

void PlatformWatch::OnDevice(const std::string& devnode, bool arrived) {
    const int number = m_parts.portMap.PortNumber(devnode);
    // Zero means the port map has no number for this node, so the event is dropped.
    if (number == 0) {
        return;
    }
    if (arrived) {
        m_parts.controller.OnDeviceArrival(PortMap::PortName(number));
    } else {
        m_parts.controller.OnDeviceRemoval(PortMap::PortName(number));
    }
}

// The sleep notices go before the bus connection they are on.
void PlatformWatch::Stop() {
    // Out of the loop first, then destroyed, since the loop was handed a bare pointer. The null
    // checks let the destructor call Stop again after an explicit one.
    if (m_devices) {
        m_parts.loop.RemoveSource(m_devices.get());
        m_devices.reset();
    }
    m_sleep.reset();
    if (m_ownBus) {
        m_parts.loop.RemoveSource(m_ownBus.get());
        m_ownBus.reset();
    }
}

}  // namespace korvel
