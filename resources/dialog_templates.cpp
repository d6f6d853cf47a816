#include "resources/dialog_templates.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace korvel {

namespace {

using K = ControlKind;

// One control a row reads as the table it is.
// clang-format off

// The system log window: a captionless, resizable popup, 203 x 222, "MS Shell Dlg" 8.
const DialogTemplate kSystemLogTemplate{
    .id = DialogTemplates::kSystemLog,
    .cx = 203,
    .cy = 222,
    .controls = {
        {.id = 1156, .kind = K::kColorLabel, .text = "Current Time", .x = 11, .y = 6, .cx = 96, .cy = 12},
        {.id = 1155, .kind = K::kListBox, .text = "", .x = 9, .y = 20, .cx = 180, .cy = 175},
        {.id = 1, .kind = K::kThemedImageButton, .text = "", .x = 177, .y = 200, .cx = 21, .cy = 19, .style = kDefaultButton},
    }};

// The STATUS page, 293 x 171: DC input and the total time on the top row, then one block
// per battery (hidden until the module reports the battery): heading, badge, and the
// state indicators with their labels.
std::vector<ControlTemplate> StatusControls() {
    std::vector<ControlTemplate> c{
        {.id = 1144, .kind = K::kColorLabel, .text = "DC  DETECTION", .x = 6, .y = 3, .cx = 128, .cy = 11, .style = kCentreText},
        {.id = 1060, .kind = K::kColorLabel, .text = "DC Power Input : ", .x = 6, .y = 17, .cx = 92, .cy = 11},
        {.id = 1000, .kind = K::kImageButton, .text = "Yes", .x = 98, .y = 15, .cx = 15, .cy = 14},
        {.id = 1221, .kind = K::kColorLabel, .text = "Yes", .x = 114, .y = 17, .cx = 22, .cy = 11},
        {.id = 1001, .kind = K::kImageButton, .text = "No", .x = 138, .y = 15, .cx = 15, .cy = 14},
        {.id = 1222, .kind = K::kColorLabel, .text = "No", .x = 154, .y = 17, .cx = 18, .cy = 11},
        {.id = 1147, .kind = K::kColorLabel, .text = "TOTAL BAT TIME", .x = 180, .y = 3, .cx = 107, .cy = 11, .style = kCentreText},
        {.id = 1148, .kind = K::kColorLabel, .text = "A Time + B Time", .x = 180, .y = 17, .cx = 107, .cy = 11, .style = kCentreText},
    };
    struct Block {
        int y, frame, badge, battery, full, fullLabel, low, lowLabel, use, useLabel, charge,
            chargeLabel, standby, standbyLabel, over, under, tempLabel;
        const char* heading;
    };
    const Block blocks[] = {
        {33, 1145, 1002, 1061, 1004, 1223, 1005, 1224, 1006, 1225, 1007, 1226, 1008, 1227, 1009,
         1010, 1228, "BATTERY  A  DETECTION"},
        {102, 1146, 1011, 1062, 1013, 1229, 1014, 1230, 1015, 1231, 1016, 1232, 1017, 1233, 1018,
         1019, 1234, "BATTERY  B  DETECTION"},
    };
    for (const Block& b : blocks) {
        const int y = b.y;
        const ControlTemplate block[] = {
            {.id = b.frame, .kind = K::kColorLabel, .text = b.heading, .x = 6, .y = y, .cx = 281, .cy = 11, .style = kCentreText | kHidden},
            {.id = b.badge, .kind = K::kImageButton, .text = "Exist", .x = 8, .y = y + 13, .cx = 50, .cy = 46, .style = kHidden},
            {.id = b.battery, .kind = K::kColorLabel, .text = "Battery", .x = 6, .y = y + 59, .cx = 54, .cy = 10, .style = kCentreText | kHidden},
            {.id = b.full, .kind = K::kImageButton, .text = "Battery Full", .x = 64, .y = y + 13, .cx = 15, .cy = 14, .style = kHidden},
            {.id = b.fullLabel, .kind = K::kColorLabel, .text = "Full", .x = 80, .y = y + 15, .cx = 58, .cy = 11, .style = kHidden},
            {.id = b.low, .kind = K::kImageButton, .text = "Voltage Low", .x = 64, .y = y + 27, .cx = 15, .cy = 14, .style = kHidden},
            {.id = b.lowLabel, .kind = K::kColorLabel, .text = "Low", .x = 80, .y = y + 29, .cx = 58, .cy = 11, .style = kHidden},
            {.id = b.use, .kind = K::kImageButton, .text = "Using", .x = 64, .y = y + 41, .cx = 15, .cy = 14, .style = kHidden},
            {.id = b.useLabel, .kind = K::kColorLabel, .text = "Using", .x = 80, .y = y + 43, .cx = 58, .cy = 11, .style = kHidden},
            {.id = b.charge, .kind = K::kImageButton, .text = "Charging", .x = 64, .y = y + 55, .cx = 15, .cy = 14, .style = kHidden},
            {.id = b.chargeLabel, .kind = K::kColorLabel, .text = "Charging", .x = 80, .y = y + 57, .cx = 58, .cy = 11, .style = kHidden},
            {.id = b.standby, .kind = K::kImageButton, .text = "Standby", .x = 145, .y = y + 13, .cx = 15, .cy = 14, .style = kHidden},
            {.id = b.standbyLabel, .kind = K::kColorLabel, .text = "Standby", .x = 161, .y = y + 15, .cx = 60, .cy = 11, .style = kHidden},
            {.id = b.tempLabel, .kind = K::kColorLabel, .text = "60 oC < Temperature > 60 oC", .x = 140, .y = y + 29, .cx = 147, .cy = 11, .style = kCentreText | kHidden},
            {.id = b.under, .kind = K::kImageButton, .text = "< 60 C", .x = 145, .y = y + 43, .cx = 15, .cy = 14, .style = kHidden},
            {.id = b.over, .kind = K::kImageButton, .text = "> 60 C", .x = 268, .y = y + 43, .cx = 15, .cy = 14, .style = kHidden},
        };
        c.insert(c.end(), std::begin(block), std::end(block));
    }
    return c;
}

const DialogTemplate kStatusTemplate{
    .id = DialogTemplates::kStatusPage, .cx = 293, .cy = 171, .controls = StatusControls()};

// A battery page, 293 x 171: the header line, then five columns of title, bar with its
// scale, value and unit. `first` is the title's id (1067 for A, 1104 for B); every other
// id follows from the blocks the ids run in.
std::vector<ControlTemplate> BatteryControls(bool b) {
    const int o = b ? 37 : 0;  // label ids: 1067.. (A), 1104.. (B)
    const int v = b ? 11 : 0;  // bars 1024.. / 1035.., values 1029.. / 1040.., type 1023 / 1034
    std::vector<ControlTemplate> c{
        {.id = 1067 + o, .kind = K::kColorLabel, .text = b ? "BATTERY  B" : "BATTERY  A", .x = 5, .y = 7, .cx = 64, .cy = 12, .style = kCentreText},
        {.id = 1068 + o, .kind = K::kColorLabel, .text = "TYPE :", .x = 71, .y = 10, .cx = 28, .cy = 8},
        {.id = 1023 + v, .kind = K::kColorLabel, .text = "  None", .x = 101, .y = 10, .cx = 33, .cy = 9},
        {.id = b ? 1064 : 1063, .kind = K::kColorLabel, .text = "Remaining Time :", .x = 145, .y = 10, .cx = 60, .cy = 8},
        {.id = b ? 1021 : 1020, .kind = K::kColorLabel, .text = "?? min.", .x = 210, .y = 10, .cx = 51, .cy = 8},
    };
    struct Column {
        const char* title;
        int titleX, barX, valueX;
        const char* unit;
        const char* scale[5];
    };
    const Column columns[] = {
        {"Capacity", 12, 13, 10, "%", {"100 %", "75 %", "50 %", "25 %", "0 %"}},
        {"Voltage", 71, 71, 65, "mV", {"20 V", b ? "15 V" : "15V", "10 V", "5 V", "0 V"}},
        {"Temperature", 122, 128, 125, "C", {"100 C", "75 C", "50 C", "25 C", "0 C"}},
        {"Charge", 187, 187, 181, "mA", {"4 A", "3 A", "2 A", "1 A", "0 A"}},
        {"Discharge", 239, 242, 237, "mA", {"-20 A", "-15 A", "-10 A", "-5 A", "0 A"}},
    };
    const int scaleY[] = {35, 61, 87, 112, 139};
    for (int i = 0; i < 5; ++i) {
        const Column& col = columns[i];
        c.push_back({.id = 1069 + o + i, .kind = K::kColorLabel, .text = col.title, .x = col.titleX - 4, .y = 24, .cx = 50, .cy = 9});
        c.push_back({.id = 1024 + v + i, .kind = K::kLevelBar, .text = "", .x = col.barX, .y = 35, .cx = 21, .cy = 114, .style = kBorder});
        c.push_back({.id = 1029 + v + i, .kind = K::kColorLabel, .text = "  None", .x = col.valueX, .y = 152, .cx = 36, .cy = 9});
        c.push_back({.id = 1099 + o + i, .kind = K::kColorLabel, .text = col.unit, .x = col.valueX + 37, .y = 152, .cx = 12, .cy = 9});
        for (int k = 0; k < 5; ++k) {
            c.push_back({.id = 1074 + o + 5 * i + k, .kind = K::kColorLabel, .text = col.scale[k], .x = col.barX + 23, .y = scaleY[k], .cx = 24, .cy = 8});
        }
    }
    return c;
}

const DialogTemplate kBatteryATemplate{
    .id = DialogTemplates::kBatteryAPage, .cx = 293, .cy = 171, .controls = BatteryControls(false)};
const DialogTemplate kBatteryBTemplate{
    .id = DialogTemplates::kBatteryBPage, .cx = 293, .cy = 171, .controls = BatteryControls(true)};

// The ABOUT page, 293 x 171.
const DialogTemplate kAboutTemplate{
    .id = DialogTemplates::kAboutPage,
    .cx = 293,
    .cy = 171,
    .controls = {
        {.id = 1158, .kind = K::kColorLabel, .text = "VER", .x = 57, .y = 25, .cx = 153, .cy = 8},
        {.id = 1164, .kind = K::kColorLabel, .text = "Korvel Battery Monitor Utility v2.2", .x = 57, .y = 35, .cx = 166, .cy = 8},
        {.id = 1136, .kind = K::kColorLabel, .text = "Copyright (C) the Korvel monitor developers.\nAll rights reserved.", .x = 55, .y = 44, .cx = 175, .cy = 19, .style = kCentreText},
        {.id = 1141, .kind = K::kColorLabel, .text = "This product is licensed to:", .x = 56, .y = 69, .cx = 100, .cy = 10},
        {.id = 1142, .kind = K::kColorLabel, .text = "The owner of this\nKorvel battery module", .x = 56, .y = 81, .cx = 91, .cy = 22},
        {.id = 1143, .kind = K::kColorLabel, .text = "Warning: this program is protected by copyright law. Copying or distributing it, " "or any part of it, without permission may lead to civil and criminal penalties.", .x = 29, .y = 118, .cx = 242, .cy = 27, .style = kWrap},
        {.id = 1184, .kind = K::kPicture, .text = "", .x = 158, .y = 69, .cx = 69, .cy = 39},
    }};

// The SETTING page, 293 x 171: the port group at the left (or the bridge banner in its
// place), the three option toggles at the right, the shutdown threshold below.
const DialogTemplate kSettingTemplate{
    .id = DialogTemplates::kSettingPage,
    .cx = 293,
    .cy = 171,
    .controls = {
        {.id = 1217, .kind = K::kGroupBox, .text = "", .x = 4, .y = 2, .cx = 142, .cy = 96},
        {.id = 1047, .kind = K::kColorLabel, .text = "Select COM Port :", .x = 10, .y = 12, .cx = 70, .cy = 10},
        {.id = 1051, .kind = K::kComboBox, .text = "", .x = 82, .y = 10, .cx = 58, .cy = 14},
        {.id = 1149, .kind = K::kImageButton, .text = "Open", .x = 10, .y = 30, .cx = 60, .cy = 21},
        {.id = 1052, .kind = K::kImageButton, .text = "Close", .x = 78, .y = 30, .cx = 60, .cy = 21, .style = kDefaultButton},
        {.id = 1053, .kind = K::kColorLabel, .text = "Com Port Status", .x = 10, .y = 62, .cx = 130, .cy = 12},
        {.id = 1054, .kind = K::kImageButton, .text = "Com Port Status", .x = 4, .y = 30, .cx = 147, .cy = 21, .style = kHidden},
        {.id = 1160, .kind = K::kCheckBox, .text = "", .x = 0, .y = 0, .cx = 8, .cy = 8, .style = kHidden},
        {.id = 1223, .kind = K::kImageButton, .text = "Button2", .x = 158, .y = 12, .cx = 15, .cy = 14},
        {.id = 1224, .kind = K::kImageButton, .text = "Button3", .x = 177, .y = 9, .cx = 21, .cy = 20},
        {.id = 1163, .kind = K::kColorLabel, .text = "NO BUZZER", .x = 202, .y = 14, .cx = 86, .cy = 11},
        {.id = 1161, .kind = K::kCheckBox, .text = "", .x = 0, .y = 0, .cx = 8, .cy = 8, .style = kHidden},
        {.id = 1225, .kind = K::kImageButton, .text = "Button2", .x = 158, .y = 40, .cx = 15, .cy = 14},
        {.id = 1226, .kind = K::kImageButton, .text = "Button3", .x = 177, .y = 37, .cx = 21, .cy = 20},
        {.id = 1164, .kind = K::kColorLabel, .text = "Enable LAN", .x = 202, .y = 42, .cx = 86, .cy = 11},
        {.id = 1227, .kind = K::kImageButton, .text = "Button2", .x = 158, .y = 68, .cx = 15, .cy = 14},
        {.id = 1228, .kind = K::kImageButton, .text = "Button3", .x = 177, .y = 65, .cx = 21, .cy = 20},
        {.id = 1056, .kind = K::kColorLabel, .text = "Power On/Off", .x = 202, .y = 70, .cx = 86, .cy = 11},
        {.id = 1219, .kind = K::kColorLabel, .text = "Shut down conditon (capacity %)", .x = 4, .y = 108, .cx = 285, .cy = 12, .style = kCentreText},
        {.id = 1216, .kind = K::kEdit, .text = "", .x = 84, .y = 130, .cx = 50, .cy = 14},
        {.id = 1218, .kind = K::kImageButton, .text = "Set", .x = 146, .y = 126, .cx = 60, .cy = 21},
    }};

// The LAN page, 293 x 171, "MS Shell Dlg" 8.
std::vector<ControlTemplate> LanControls() {
    std::vector<ControlTemplate> c{
        {.id = 1185, .kind = K::kColorLabel, .text = "MAC Address : ", .x = 8, .y = 9, .cx = 51, .cy = 14, .style = kCentreText},
        {.id = 1186, .kind = K::kColorLabel, .text = "Host Name :", .x = 15, .y = 25, .cx = 43, .cy = 14},
        {.id = 1184, .kind = K::kEdit, .text = "", .x = 59, .y = 28, .cx = 100, .cy = 14},
        {.id = 1205, .kind = K::kGroupBox, .text = "", .x = 7, .y = 46, .cx = 269, .cy = 78},
        {.id = 1187, .kind = K::kCheckBox, .text = "", .x = 18, .y = 45, .cx = 8, .cy = 8},
        {.id = 1220, .kind = K::kColorLabel, .text = "  Enable DHCP", .x = 26, .y = 45, .cx = 50, .cy = 9},
        {.id = 1193, .kind = K::kColorLabel, .text = "IP Address : ", .x = 33, .y = 54, .cx = 41, .cy = 14},
        {.id = 1188, .kind = K::kIpAddress, .text = "", .x = 78, .y = 54, .cx = 110, .cy = 13},
        {.id = 1194, .kind = K::kColorLabel, .text = "Gateway : ", .x = 39, .y = 67, .cx = 36, .cy = 14},
        {.id = 1189, .kind = K::kIpAddress, .text = "", .x = 78, .y = 67, .cx = 110, .cy = 13},
        {.id = 1195, .kind = K::kColorLabel, .text = "Submask : ", .x = 39, .y = 80, .cx = 35, .cy = 14},
        {.id = 1190, .kind = K::kIpAddress, .text = "", .x = 78, .y = 81, .cx = 110, .cy = 13},
        {.id = 1196, .kind = K::kColorLabel, .text = "Primary DNS : ", .x = 27, .y = 94, .cx = 47, .cy = 14},
        {.id = 1191, .kind = K::kIpAddress, .text = "", .x = 78, .y = 95, .cx = 110, .cy = 13},
        {.id = 1197, .kind = K::kColorLabel, .text = "Secondary DNS : ", .x = 18, .y = 108, .cx = 57, .cy = 14},
        {.id = 1192, .kind = K::kIpAddress, .text = "", .x = 78, .y = 109, .cx = 110, .cy = 13},
        {.id = 1208, .kind = K::kColorLabel, .text = "User Name : ", .x = 37, .y = 130, .cx = 43, .cy = 14, .style = kHidden},
        {.id = 1209, .kind = K::kEdit, .text = "", .x = 81, .y = 130, .cx = 69, .cy = 14, .style = kHidden},
        {.id = 1210, .kind = K::kColorLabel, .text = "Password : ", .x = 41, .y = 146, .cx = 39, .cy = 14, .style = kHidden},
        {.id = 1211, .kind = K::kEdit, .text = "", .x = 81, .y = 147, .cx = 70, .cy = 14, .style = kHidden | kPassword},
        {.id = 1207, .kind = K::kImageButton, .text = "Load Default", .x = 161, .y = 125, .cx = 60, .cy = 21},
        {.id = 1199, .kind = K::kImageButton, .text = "show change", .x = 162, .y = 146, .cx = 60, .cy = 21},
        {.id = 1198, .kind = K::kImageButton, .text = "Save Config", .x = 223, .y = 146, .cx = 60, .cy = 21},
    };
    for (int i = 0; i < 6; ++i) {
        c.push_back({.id = 1178 + i, .kind = K::kEdit, .text = "", .x = 60 + 24 * i, .y = 11, .cx = 19, .cy = 14});
    }
    for (int i = 0; i < 5; ++i) {
        c.push_back({.id = 1200 + i, .kind = K::kColorLabel, .text = ":", .x = 78 + 24 * i, .y = 13, .cx = 8, .cy = 8, .style = kCentreText});
    }
    return c;
}

const DialogTemplate kLanTemplate{
    .id = DialogTemplates::kLanPage, .cx = 293, .cy = 171, .controls = LanControls()};

const std::array<const DialogTemplate*, 7> kTemplates{
    &kSystemLogTemplate, &kStatusTemplate, &kBatteryATemplate, &kBatteryBTemplate,
    &kSettingTemplate,   &kAboutTemplate,  &kLanTemplate};

const MenuTemplate kTrayMenuTemplate{
    .id = DialogTemplates::kTrayMenu,
    .popupTitle = "Monitor",
    .items = {{.id = DialogTemplates::kCommandSystemLog, .text = "System Log"},
              {.id = DialogTemplates::kCommandExit, .text = "Exit"}}};

// clang-format on

}  // namespace

const DialogTemplate* DialogTemplates::Find(int id) {
    const auto it = std::find_if(kTemplates.begin(), kTemplates.end(),
                                 [id](const DialogTemplate* t) { return t->id == id; });
    return it == kTemplates.end() ? nullptr : *it;
}

const MenuTemplate& DialogTemplates::TrayMenu() {
    return kTrayMenuTemplate;
}

}  // namespace korvel
