#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/failure.h"
#include "platform/readable_source.h"

struct udev;
struct udev_monitor;

namespace korvel {

// Arrival and removal of serial devices, from udev's monitor of the tty subsystem, read by
// the loop it is added to once started.
class DeviceMonitor final : public ReadableSource {
public:
    using Callback = std::function<void(const std::string& devnode)>;

    DeviceMonitor(Callback arrived, Callback removed);
    ~DeviceMonitor() override;
    DeviceMonitor(const DeviceMonitor&) = delete;
    DeviceMonitor& operator=(const DeviceMonitor&) = delete;

    // Why not, where udev's events cannot be had (containers, no udevd).
    Failure Start();

    // -1 until started.
    int Fd() const override;
    void OnReadable() override;

private:
    struct UdevRelease {
        void operator()(udev* context) const;
        void operator()(udev_monitor* monitor) const;
    };

    Callback m_arrived;
    Callback m_removed;
    // The monitor holds a reference to the context and goes first.
    std::unique_ptr<udev, UdevRelease> m_udev;
    std::unique_ptr<udev_monitor, UdevRelease> m_monitor;
};

}  // namespace korvel
