#include "monitor/port_discovery.h"

#include "link/command_set.h"
#include "monitor/product.h"
#include "platform/message_box.h"

namespace korvel {

PortDiscovery::PortDiscovery(SerialPort& port, CMcuLink& link, Clock& clock, DeviceList& devices,
                             PortView* view)
    : m_port(port), m_link(link), m_clock(clock), m_devices(devices), m_view(view) {}

bool PortDiscovery::ProbePort(int n) {
    if (m_view != nullptr) {
        m_view->SelectPortItem(n - 1);
        m_view->SetPortStatus("Scanning...", kStatusColour);
    }
    m_port.Close();
    if (!m_port.Open(n, kModuleSpeed)) {
        return false;
    }
    const std::uint8_t request = command::kFirmwareVersion;
    m_link.Send(&request, 1);
    m_clock.SleepFor(std::chrono::milliseconds(100));
    std::uint8_t version = 0xFF;
    if (m_link.Receive(&version, 1, command::kFirmwareVersion) && version != 0xFF) {
        return true;
    }
    m_port.Close();
    return false;
}

std::optional<std::string> PortDiscovery::BridgePortName(const std::string& friendlyName) {
    if (friendlyName.find("Silicon") == std::string::npos &&
        friendlyName.find("USB to UART") == std::string::npos) {
        return std::nullopt;
    }
    const auto com = friendlyName.find("COM");
    if (com == std::string::npos) {
        return std::string();
    }
    const auto close = friendlyName.find(')', com);
    if (close == std::string::npos) {
        return std::string();
    }
    return friendlyName.substr(com, close - com);
}

bool PortDiscovery::FindBridgePort(std::string& name) {
    int error = 0;
    const auto devices = m_devices.PresentDevices(&error);
    if (!devices) {
        MessageBox::Show("SetupDiGetClassDevs error = " + std::to_string(error), kAppTitle);
        return false;
    }
    for (const SerialDevice& device : *devices) {
        if (auto port = BridgePortName(device.friendlyName)) {
            name = *port;
            return true;
        }
    }
    return false;
}

}  // namespace korvel
