#pragma once

#include "platform/device_list.h"
#include "platform/port_map.h"

namespace korvel {

// The tty devices udev knows, named from the USB device each hangs off.
class UdevDeviceList final : public DeviceList {
public:
    explicit UdevDeviceList(const PortMap& portMap) : m_portMap(portMap) {}
    std::optional<std::vector<SerialDevice>> PresentDevices(int* error) override;

private:
    const PortMap& m_portMap;
};

}  // namespace korvel
