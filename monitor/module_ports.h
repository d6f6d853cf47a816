#pragma once

#include <string_view>

#include "monitor/port_candidates.h"
#include "platform/device_list.h"
#include "platform/port_map.h"
#include "platform/system_consoles.h"

namespace korvel {

// The ports that can be the module's:
//   - with a port folder, the ports it names, and nothing else;
//   - without one, the module's own USB-to-UART bridge (Silicon Labs CP210x, 10c4:ea60)
//     wherever udev finds it, numbered by the built-in table; never a plain serial port.
// An active console is never one, even when named.
class ModulePorts final : public PortCandidates {
public:
    static constexpr std::string_view kBridgeVendor = "10c4";
    static constexpr std::string_view kBridgeProduct = "ea60";

    ModulePorts(const PortMap& portMap, DeviceList& devices, SystemConsoles consoles);

    std::vector<int> Ports() override;
    bool MayProbe(int port) override;
    std::string WhyNone() override;

private:
    std::vector<int> BridgePorts();

    const PortMap& m_portMap;
    DeviceList& m_devices;
    const SystemConsoles m_consoles;
};

}  // namespace korvel
