#pragma once

#include <systemd/sd-bus.h>

#include "monitor/display_model.h"

namespace korvel::bus {

// What the sheet's pages show, as the Display property carries it to the viewers that
// draw them: an a{sv} of "no-battery", "firmware", "total-time", "indicators" (control,
// picture, tooltip, tooltip shown), "battery-a" and "battery-b" (an a{sv} of the page's
// fields, only while the page is there) and the SETTING page's port group ("port-row",
// "port-status", "port-indicator", "port-selection"). A label is (text, coloured, 0xRRGGBB).
// The alarm inputs are not carried: the alarm rules run where the module is.
struct ShownSheet {
    DisplayModel display;
    PortPanelModel portPanel;
    friend bool operator==(const ShownSheet&, const ShownSheet&) = default;
};

class DisplayProperty {
public:
    static int Append(sd_bus_message* m, const ShownSheet& sheet);
    // Reads what Append wrote into `sheet`; a key it does not know, or of another type, is
    // skipped, so a newer service's additions do not stop an older viewer. sd-bus's
    // negative error when the message is not an a{sv}.
    static int Read(sd_bus_message* m, ShownSheet* sheet);
};

}  // namespace korvel::bus
