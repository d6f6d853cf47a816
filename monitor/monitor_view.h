#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "monitor/display_model.h"
#include "monitor/port_discovery.h"
#include "monitor/sheet_layout.h"

namespace korvel {

// What the monitor thread shows through the user interface. Calls come from the monitor
// thread; a window front hands them to its user-interface thread without blocking.
class MonitorView : public PortView {
public:
    static constexpr int kBridgePicture = 288;

    // Identification: rebuild the pages (STATUS stays; then BAT. A, BAT. B, LAN, SETTING,
    // ABOUT as present), activate them from last to first, show the STATUS blocks and the
    // SETTING groups, and the tab pictures of the tab mask.
    virtual void ApplyLayout(const SheetLayout& layout) = 0;
    // false: hide the SETTING page's port group and show the bridge banner (button 1054).
    virtual void ShowPortSelection(bool show) = 0;
    virtual void SetPortIndicatorPicture(int picture) = 0;
    virtual void ApplyDisplay(const DisplayModel& model) = 0;
    // The module stopped answering a minute ago (`answering` false), or answers again: a
    // notice for the desktop or the journal; the log line is written by the controller.
    virtual void ShowReachability(const std::string& text, bool answering) = 0;
    // A power-off decided, a minute away, refused or called off: a warning for the desktop,
    // the viewers or the journal; the log line is written by the controller.
    virtual void ShowPowerOff(const std::string& text) = 0;
};

}  // namespace korvel
