#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "monitor/alarm_inputs.h"
#include "platform/rgb.h"

namespace korvel {

struct LabelModel {
    std::string text;
    std::optional<Rgb> colour;  // none: the update leaves the label's colour as it is
    friend bool operator==(const LabelModel&, const LabelModel&) = default;
};

// One battery page (BAT. A or BAT. B); control numbers of BAT. A, BAT. B's in brackets.
struct BatteryPageModel {
    std::string chemistry;        // 1023 (1034)
    int capacityBar = 0;          // 1024 (1035), 0 to 100
    int voltageBar = 0;           // 1025 (1036), 0 to 20000
    int temperatureBar = 0;       // 1026 (1037), 0 to 100
    std::string capacity;         // 1029 (1040)
    LabelModel voltage;           // 1030 (1041)
    LabelModel temperature;       // 1031 (1042)
    int chargeBar = 0;            // 1027 (1038), 0 to 100
    LabelModel chargeCurrent;     // 1032 (1043)
    int dischargeBar = 0;         // 1028 (1039), 0 to 20000
    LabelModel dischargeCurrent;  // 1033 (1044)
    std::string caption;          // 1063 (1064)
    LabelModel state;             // 1020 (1021)
    friend bool operator==(const BatteryPageModel&, const BatteryPageModel&) = default;
};

// One picture button of the STATUS page.
struct IndicatorModel {
    int picture = 142;
    std::string tooltip;
    bool tooltipActive = false;
    friend bool operator==(const IndicatorModel&, const IndicatorModel&) = default;
};

struct StatusPageModel {
    // Buttons 1000 to 1019 by control number.
    std::map<int, IndicatorModel> indicators;
    // The buttons whose picture this update set, in the order it set them.
    std::vector<int> pictureSet;
    std::string totalTime;  // label 1148
    friend bool operator==(const StatusPageModel& a, const StatusPageModel& b) {
        return a.indicators == b.indicators && a.totalTime == b.totalTime;
    }
};

// The SETTING page's port group as the monitor last set it.
struct PortPanelModel {
    int row = 0;  // the port list's row: port number - 1
    LabelModel status;
    int indicator = 0;       // the bridge banner's picture; 0 until set
    bool selectable = true;  // false: the bridge banner in place of the port controls
    friend bool operator==(const PortPanelModel&, const PortPanelModel&) = default;
};

// What one display update shows, in the order of its steps.
struct DisplayModel {
    bool noBattery = true;
    AlarmInputs alarmInputs;
    std::string firmware;                   // ABOUT label 1158; empty until read
    std::optional<BatteryPageModel> pageA;  // only while the page exists
    std::optional<BatteryPageModel> pageB;
    StatusPageModel status;
    // As the pages show it: the alarm inputs are the alarm rules' alone.
    friend bool operator==(const DisplayModel& a, const DisplayModel& b) {
        return a.noBattery == b.noBattery && a.firmware == b.firmware && a.pageA == b.pageA &&
               a.pageB == b.pageB && a.status == b.status;
    }
};

}  // namespace korvel
