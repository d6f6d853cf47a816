#include "platform/device_monitor.h"

#include <libudev.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace korvel {

DeviceMonitor::DeviceMonitor(Callback arrived, Callback removed)
    : m_arrived(std::move(arrived)), m_removed(std::move(removed)) {}

void DeviceMonitor::UdevRelease::operator()(udev* context) const {
    udev_unref(context);
}

void DeviceMonitor::UdevRelease::operator()(udev_monitor* monitor) const {
    udev_monitor_unref(monitor);
}

DeviceMonitor::~DeviceMonitor() = default;

Failure DeviceMonitor::Start() {
    // Without a running udevd nothing is ever announced on its netlink group.
    if (!std::filesystem::exists("/run/udev/control")) {
        return {.reason = "no udev daemon"};
    }
    m_udev.reset(udev_new());
    if (!m_udev) {
        return {.reason = "cannot reach udev"};
    }
    m_monitor.reset(udev_monitor_new_from_netlink(m_udev.get(), "udev"));
    if (!m_monitor) {
        return {.reason = "cannot open udev's event socket"};
    }
    if (udev_monitor_filter_add_match_subsystem_devtype(m_monitor.get(), "tty", nullptr) < 0 ||
        udev_monitor_enable_receiving(m_monitor.get()) < 0) {
        return Failure::OfErrno("cannot receive udev events", errno);
    }
    return {};
}

int DeviceMonitor::Fd() const {
    return m_monitor ? udev_monitor_get_fd(m_monitor.get()) : -1;
}

void DeviceMonitor::OnReadable() {
    // A burst (a hub plugged in) is taken a bounded number at a time.
    constexpr int kDevicesPerDispatch = 32;
    // Of 40 waiting events 32 are taken now; the other 8 keep the socket readable for the next
    // dispatch.
    for (int i = 0; i < kDevicesPerDispatch && m_monitor; ++i) {
        udev_device* device = udev_monitor_receive_device(m_monitor.get());
        if (device == nullptr) {
            return;
        }
        const char* action = udev_device_get_action(device);
        const char* node = udev_device_get_devnode(device);
        // Events without a device node and actions such as "change" are dropped.
        if (action != nullptr && node != nullptr) {
            if (std::strcmp(action, "add") == 0) {
                m_arrived(node);
            } else if (std::strcmp(action, "remove") == 0) {
                m_removed(node);
            }
        }
        // Released only after the callbacks, because action and node point into the device.
        udev_device_unref(device);
    }
}

}  // namespace korvel
