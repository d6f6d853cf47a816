#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "link/battery_snapshot.h"
#include "monitor/display_model.h"

namespace korvel {

// The texts, colours and bar positions the display update composes from the snapshot.
class DisplayTexts {
public:
    static std::string StateText(const BatterySnapshot& s, int index);
    static std::string TotalTime(const BatterySnapshot& s);
    static std::string Firmware(std::uint8_t version);
    // The version alone: "2.1" for 0x21.
    static std::string FirmwareNumber(std::uint8_t version);
    // The SETTING page's port status: "  COM 3  is  Connected".
    static std::string PortStatus(int port, std::string_view state);
    // A several-line text on one line: "first / second / third".
    static std::string OneLine(std::string text);
    // One battery page; `temperatureReplyOk` is whether this poll's temperature reply of
    // that pack arrived intact (battery B's label turns red only then).
    static BatteryPageModel BatteryPage(const BatterySnapshot& s, int index,
                                        bool temperatureReplyOk);
};

}  // namespace korvel
