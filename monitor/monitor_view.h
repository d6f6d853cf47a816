#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "monitor/display_model.h"
#include "monitor/port_discovery.h"
#include "monitor/sheet_layout.h"

namespace korvel {

// What a notice tells: the module stopped answering a minute ago or answers again; a
// power-off decided, a minute away, refused or called off; DC input cut or back.
enum class Notice { kModuleLost, kModuleBack, kPowerOff, kDcOff, kDcOn, kPackHealth };

constexpr bool IsWarning(Notice kind) {
    return kind == Notice::kModuleLost || kind == Notice::kPowerOff || kind == Notice::kDcOff ||
           kind == Notice::kPackHealth;
}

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
    // A notice for the desktop, the viewers or the terminal; the log line beside it is
    // written by the controller.
    virtual void ShowNotice(const std::string& text, Notice kind) = 0;
};

}  // namespace korvel
