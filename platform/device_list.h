#pragma once

#include <optional>
#include <string>
#include <vector>

namespace korvel {

// A present serial device: its node and a display name in the form "MANUFACTURER PRODUCT
// (COMn)", the USB strings of the bridge behind it and its port name from the port map.
struct SerialDevice {
    std::string devnode;
    std::string friendlyName;
    // The USB device's ids as udev gives them ("10c4", "ea60"); empty off USB.
    std::string vendorId{};
    std::string productId{};
};

// Enumerates the present serial devices.
class DeviceList {
public:
    virtual ~DeviceList() = default;
    // The devices in the platform's order, or nothing with `error` set to an errno value
    // when the list cannot be had.
    virtual std::optional<std::vector<SerialDevice>> PresentDevices(int* error) = 0;
};

}  // namespace korvel
