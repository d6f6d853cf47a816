/*
 * Probes a serial port by asking for the firmware version and taking any reply byte but 0xFF as
 * the module's, and picks a USB-to-UART bridge out of the present devices by display name. The
 * probes share one SerialPort: a success leaves it open for the caller, a failure leaves it closed
 * and files a reason under the port number. Those reasons pile up until they are forgotten, and
 * are then told grouped by reason.
 */
#include "monitor/port_discovery.h"

#include <vector>

#include "link/command_set.h"
#include "monitor/product.h"
#include "platform/message_box.h"
#include "platform/port_map.h"

namespace korvel {

PortDiscovery::PortDiscovery(SerialPort& port, CMcuLink& link, Clock& clock, DeviceList& devices,
                             PortView* view)
    : m_port(port), m_link(link), m_clock(clock), m_devices(devices), m_view(view) {}

bool PortDiscovery::ProbePort(int n) {
    if (m_view != nullptr) {
        m_view->SelectPortItem(n - 1);
        m_view->SetPortStatus("Scanning...", kStatusColour);
    }
    // The same SerialPort object serves every probe, so whatever it still holds open is released
    // first.
    m_port.Close();
    if (!m_port.Open(n, kModuleSpeed)) {
        m_outcomes[n] = m_port.LastOpenError().Describe();
        return false;
    }
    const std::uint8_t request = command::kFirmwareVersion;
    m_link.Send(&request, 1);
    m_clock.SleepFor(std::chrono::milliseconds(100));
    // Starts at the value refused below, so the byte counts as an answer only once something else
    // has been received into it.
    std::uint8_t version = 0xFF;
    if (m_link.Receive(&version, 1, command::kFirmwareVersion) && version != 0xFF) {
        return true;
    }
    m_port.Close();
    m_outcomes[n] = "no reply";
    return false;
}

std::string PortDiscovery::DescribeOutcomes() const {
    // Turns the map round, from reason to ports. m_outcomes is ordered by port, so each list comes
    // out ascending, which the run search below needs.
    std::map<std::string, std::vector<int>> byOutcome;
    for (const auto& [port, outcome] : m_outcomes) {
        byOutcome[outcome].push_back(port);
    }
    std::string text;
    for (const auto& [outcome, ports] : byOutcome) {
        std::string names;
        // Each pass takes one run of consecutive ports: for 1, 2, 3 and 5, `last` moves from index
        // 0 to 2 and gives "COM1 to COM3", then 5 stands alone.
        for (std::size_t first = 0; first < ports.size();) {
            std::size_t last = first;
            while (last + 1 < ports.size() && ports[last + 1] == ports[last] + 1) {
                ++last;
            }
            names += (names.empty() ? "" : ", ") + PortMap::PortName(ports[first]) +
                     (last > first ? " to " + PortMap::PortName(ports[last]) : "");
            first = last + 1;
        }
        text += (text.empty() ? "" : "; ") + names + ": " + outcome;
    }
    return text;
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
    // Searched from `com` on, so a ")" earlier in the name does not count: "USB to UART (COM3)"
    // gives "COM3".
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
        // An empty name is still a value here, so a bridge without a port name ends the search as
        // found.
        if (auto port = BridgePortName(device.friendlyName)) {
            name = *port;
            return true;
        }
    }
    return false;
}

}  // namespace korvel
