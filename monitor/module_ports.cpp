/*
 * Works out which port numbers may be tried for the module, from the port folder or else from the
 * USB devices present, and drops the consoles from either. Each call looks again, so the answer
 * follows devices as they come and go.
 */
#include "monitor/module_ports.h"

#include <algorithm>

namespace korvel {

ModulePorts::ModulePorts(const PortMap& portMap, DeviceList& devices, SystemConsoles consoles)
    : m_portMap(portMap), m_devices(devices), m_consoles(std::move(consoles)) {}

std::vector<int> ModulePorts::BridgePorts() {
    std::vector<int> ports;
    int error = 0;
    const auto devices = m_devices.PresentDevices(&error);
    // A failed listing counts as no bridge found.
    if (!devices) {
        return ports;
    }
    for (const SerialDevice& device : *devices) {
        if (device.vendorId != kBridgeVendor || device.productId != kBridgeProduct) {
            continue;
        }
        // 0 means the device node has no port number, so it is left out.
        if (const int port = m_portMap.PortNumber(device.devnode); port != 0) {
            ports.push_back(port);
        }
    }
    std::sort(ports.begin(), ports.end());
    // unique only drops neighbours that are equal, hence the sort before it.
    ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
    return ports;
}

std::vector<int> ModulePorts::Ports() {
    // A folder that names no port gives an empty list; the bridge search does not step in.
    std::vector<int> ports = m_portMap.HasFolder() ? m_portMap.FolderPorts() : BridgePorts();
    std::erase_if(ports,
                  [this](int port) { return m_consoles.IsConsole(m_portMap.DevicePath(port)); });
    return ports;
}

bool ModulePorts::MayProbe(int port) {
    const std::vector<int> ports = Ports();
    return std::find(ports.begin(), ports.end(), port) != ports.end();
}

std::string ModulePorts::WhyNone() {
    if (m_portMap.HasFolder()) {
        return "the port folder " + m_portMap.Directory().string() +
               " names no port (comN links), or only a console";
    }
    return "no Korvel bridge (USB 10c4:ea60) is present, and " + m_portMap.WhyNoFolder();
}

}  // namespace korvel
