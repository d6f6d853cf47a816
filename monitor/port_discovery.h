#pragma once

#include <map>
#include <optional>
#include <string>

#include "link/mcu_link.h"
#include "link/serial_port.h"
#include "platform/clock.h"
#include "platform/device_list.h"
#include "platform/rgb.h"

namespace korvel {

// The SETTING page's port controls as the port search drives them.
class PortView {
public:
    virtual ~PortView() = default;
    // Combo box 1051: item n - 1 is port n.
    virtual void SelectPortItem(int index) = 0;
    // Status label 1053.
    virtual void SetPortStatus(const std::string& text, Rgb colour) = 0;
};

// Finding the module without configuration: the probe of one port, and the search of the
// present devices for a USB-to-UART bridge.
class PortDiscovery {
public:
    static constexpr Rgb kStatusColour{64, 0, 128};

    PortDiscovery(SerialPort& port, CMcuLink& link, Clock& clock, DeviceList& devices,
                  PortView* view);

    // True when the module answers the firmware request on port n; the port is then left
    // open. Otherwise the port is left closed, and why is kept among the outcomes.
    bool ProbePort(int n);
    // Why each port probed since the last ForgetOutcomes is not the module's:
    // "COM1 to COM3: no such link or device; COM5: no reply", consecutive ports as a range.
    std::string DescribeOutcomes() const;
    bool HasOutcomes() const { return !m_outcomes.empty(); }
    void ForgetOutcomes() { m_outcomes.clear(); }
    // True when a bridge is present; `name` gets its port name ("COM3"), which is empty
    // when its display name carries none.
    bool FindBridgePort(std::string& name);

    // A device display name's bridge port: nothing when it is no bridge, else the text
    // from the first "COM" up to the next ")" (empty without them).
    static std::optional<std::string> BridgePortName(const std::string& friendlyName);

private:
    SerialPort& m_port;
    CMcuLink& m_link;
    Clock& m_clock;
    DeviceList& m_devices;
    PortView* m_view;
    std::map<int, std::string> m_outcomes;
};

}  // namespace korvel
