#include "resources/dialog_templates.h"

#include "monitor/control_ids.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace korvel {

namespace {

using K = ControlKind;
namespace about = control::about;
namespace battery = control::battery;
namespace lan = control::lan;
namespace setting = control::setting;
namespace status = control::status;
namespace system_log = control::system_log;

// One control a row reads as the table it is.
// clang-format off

// The system log window: a captionless, resizable popup, 203 x 222, "MS Shell Dlg" 8.
const DialogTemplate kSystemLogTemplate{
    .id = DialogTemplates::kSystemLog,
    .cx = 203,
    .cy = 222,
    .controls = {
        {.id = system_log::kClock, .kind = K::kColorLabel, .text = "Current Time", .x = 11, .y = 6, .cx = 96, .cy = 12},
        {.id = system_log::kList, .kind = K::kListBox, .text = "", .x = 9, .y = 20, .cx = 180, .cy = 175},
        {.id = system_log::kOk, .kind = K::kThemedImageButton, .text = "", .x = 177, .y = 200, .cx = 21, .cy = 19, .style = kDefaultButton},
    }};

// The STATUS page, 293 x 171: DC input and the total time on the top row, then one block
// per battery (hidden until the module reports the battery): heading, badge, and the
// state indicators with their labels.
std::vector<ControlTemplate> StatusControls() {
    // Designated initialisers must follow the member order of ControlTemplate, and a member left
    // out keeps its default, so a row without a style gets 0: visible, left aligned and without a
    // border. The texts are string literals, which is why the templates can keep bare pointers to
    // them.
    std::vector<ControlTemplate> c{
        {.id = status::kDcHeading, .kind = K::kColorLabel, .text = "DC  DETECTION", .x = 6, .y = 3, .cx = 128, .cy = 11, .style = kCentreText},
        {.id = status::kDcCaption, .kind = K::kColorLabel, .text = "DC Power Input : ", .x = 6, .y = 17, .cx = 92, .cy = 11},
        {.id = status::kDcYes, .kind = K::kImageButton, .text = "Yes", .x = 98, .y = 15, .cx = 15, .cy = 14},
        {.id = status::kDcYesLabel, .kind = K::kColorLabel, .text = "Yes", .x = 114, .y = 17, .cx = 22, .cy = 11},
        {.id = status::kDcNo, .kind = K::kImageButton, .text = "No", .x = 138, .y = 15, .cx = 15, .cy = 14},
        {.id = status::kDcNoLabel, .kind = K::kColorLabel, .text = "No", .x = 154, .y = 17, .cx = 18, .cy = 11},
        {.id = status::kTotalHeading, .kind = K::kColorLabel, .text = "TOTAL BAT TIME", .x = 180, .y = 3, .cx = 107, .cy = 11, .style = kCentreText},
        {.id = status::kTotalTime, .kind = K::kColorLabel, .text = "A Time + B Time", .x = 180, .y = 17, .cx = 107, .cy = 11, .style = kCentreText},
    };
    // What differs between the two battery blocks. The ids are held by reference to the entry in
    // status::kPacks, and y is the top edge from which the offsets below are counted.
    struct Block {
        int y;
        const status::PackBlock& ids;
        const char* heading;
    };
    // The blocks are 69 units apart, which is exactly their height: the lowest controls end at y +
    // 69. The first therefore runs from 33 to 102, where the second starts, and the second ends at
    // 171, the bottom edge of the page. A taller block would overlap the next one or leave the
    // page.
    const Block blocks[] = {
        {33, status::kPacks[0], "BATTERY  A  DETECTION"},
        {102, status::kPacks[1], "BATTERY  B  DETECTION"},
    };
    // One pass per battery with the same sixteen controls; only the ids, the heading text and the
    // vertical position change, so an edit to a row moves both blocks alike.
    for (const Block& block : blocks) {
        const int y = block.y;
        const status::PackBlock& b = block.ids;
        // Each row carries kHidden, so a row added here needs it too, or it would stand alone on
        // the page while the rest of its block is hidden. An indicator's label sits 16 units right
        // of its button and 2 below it: the first button at x 64, y + 13 has its label at x 80, y
        // + 15.
        const ControlTemplate controls[] = {
            {.id = b.heading, .kind = K::kColorLabel, .text = block.heading, .x = 6, .y = y, .cx = 281, .cy = 11, .style = kCentreText | kHidden},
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
        // Appends the finished block after the top row, so the list ends up as 8 + 2 * 16 = 40
        // controls, battery A's before battery B's.
        c.insert(c.end(), std::begin(controls), std::end(controls));
    }
    return c;
}

// StatusControls() runs here, during static initialisation. It reads status::kPacks, so those ids
// must already have their values by then.
const DialogTemplate kStatusTemplate{
    .id = DialogTemplates::kStatusPage, .cx = 293, .cy = 171, .controls = StatusControls()};

// A battery page, 293 x 171: the header line, then five columns of title, bar with its
// scale, value and unit.
std::vector<ControlTemplate> BatteryControls(bool b) {
    // The flag picks the id set for the whole page: false gives battery A, true battery B. The
    // geometry is shared, so both pages stay aligned.
    const battery::PageIds& ids = b ? battery::kPackB : battery::kPackA;
    std::vector<ControlTemplate> c{
        {.id = ids.title, .kind = K::kColorLabel, .text = b ? "BATTERY  B" : "BATTERY  A", .x = 5, .y = 7, .cx = 64, .cy = 12, .style = kCentreText},
        {.id = ids.title + 1, .kind = K::kColorLabel, .text = "TYPE :", .x = 71, .y = 10, .cx = 28, .cy = 8},
        {.id = ids.type, .kind = K::kColorLabel, .text = "  None", .x = 101, .y = 10, .cx = 33, .cy = 9},
        {.id = ids.caption, .kind = K::kColorLabel, .text = "Remaining Time :", .x = 145, .y = 10, .cx = 60, .cy = 8},
        {.id = ids.time, .kind = K::kColorLabel, .text = "?? min.", .x = 210, .y = 10, .cx = 51, .cy = 8},
    };
    // Title, bar and value each have their own left edge because the columns are not evenly
    // spaced. The scale texts run from the top of the bar to its bottom.
    struct Column {
        const char* title;
        int titleX, barX, valueX;
        const char* unit;
        const char* scale[5];
    };
    // The loop below indexes this table up to battery::kColumns, so it needs at least that many
    // rows, in the order of the ids. Scale and unit may differ in size: the Charge scale is marked
    // in amperes while its value is labelled mA, so 2000 mA corresponds to the "2 A" mark.
    // Discharge is marked with negative currents, the largest magnitude at the top.
    const Column columns[] = {
        {"Capacity", 12, 13, 10, "%", {"100 %", "75 %", "50 %", "25 %", "0 %"}},
        {"Voltage", 71, 71, 65, "mV", {"20 V", b ? "15 V" : "15V", "10 V", "5 V", "0 V"}},
        {"Temperature", 122, 128, 125, "C", {"100 C", "75 C", "50 C", "25 C", "0 C"}},
        {"Charge", 187, 187, 181, "mA", {"4 A", "3 A", "2 A", "1 A", "0 A"}},
        {"Discharge", 239, 242, 237, "mA", {"-20 A", "-15 A", "-10 A", "-5 A", "0 A"}},
    };
    // Top edges of the scale labels, shared by the columns. They spread over the bar, which runs
    // from 35 to 149; the last label starts at 139 and, being 8 high, ends at 147. The list needs
    // an entry for each of the battery::kScaleMarks marks.
    const int scaleY[] = {35, 61, 87, 112, 139};
    // Ids are computed, not listed: column i takes the first id of each family plus i. Each family
    // therefore needs an unbroken run of battery::kColumns numbers, or two controls would share an
    // id.
    for (int i = 0; i < battery::kColumns; ++i) {
        const Column& col = columns[i];
        // The title starts 4 units left of titleX and is 50 wide. Voltage thus covers 67 to 117,
        // and Temperature begins at 118, so there is one unit to spare between them.
        c.push_back({.id = ids.firstColumnTitle + i, .kind = K::kColorLabel, .text = col.title, .x = col.titleX - 4, .y = 24, .cx = 50, .cy = 9});
        // The bar is 21 wide and its scale starts at barX + 23, which leaves a gap of 2 units. For
        // Capacity the bar covers 13 to 34 and the labels begin at 36.
        c.push_back({.id = ids.firstBar + i, .kind = K::kLevelBar, .text = "", .x = col.barX, .y = 35, .cx = 21, .cy = 114, .style = kBorder});
        c.push_back({.id = ids.firstValue + i, .kind = K::kColorLabel, .text = "  None", .x = col.valueX, .y = 152, .cx = 36, .cy = 9});
        // The value is 36 wide, so the unit follows it after one unit of space: for Capacity the
        // value covers 10 to 46 and the "%" starts at 47.
        c.push_back({.id = ids.firstUnit + i, .kind = K::kColorLabel, .text = col.unit, .x = col.valueX + 37, .y = 152, .cx = 12, .cy = 9});
        for (int k = 0; k < battery::kScaleMarks; ++k) {
            // Scale ids run column by column, top mark first. With five marks to a column, "25 C"
            // (i = 2, k = 3) gets firstScale + 5 * 2 + 3 = firstScale + 13. Swapping the two
            // indices would give the marks other ids.
            c.push_back({.id = ids.firstScale + battery::kScaleMarks * i + k, .kind = K::kColorLabel, .text = col.scale[k], .x = col.barX + 23, .y = scaleY[k], .cx = 24, .cy = 8});
        }
    }
    return c;
}

// The two battery templates differ in their own number and in the flag, which must agree: a wrong
// flag would put the other battery's control ids on the page.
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
        {.id = about::kFirmware, .kind = K::kColorLabel, .text = "VER", .x = 57, .y = 25, .cx = 153, .cy = 8},
        {.id = about::kProduct, .kind = K::kColorLabel, .text = "Korvel Battery Monitor Utility v" KORVEL_VERSION_SHORT, .x = 57, .y = 35, .cx = 166, .cy = 8},
        {.id = about::kCopyright, .kind = K::kColorLabel, .text = "Copyright (c) 2026 The Korvel monitor developers.\nFree software under the MIT License.", .x = 55, .y = 44, .cx = 175, .cy = 19, .style = kCentreText},
        {.id = about::kLicenceCaption, .kind = K::kColorLabel, .text = "Free to use, copy and change:", .x = 56, .y = 69, .cx = 100, .cy = 10},
        {.id = about::kLicensee, .kind = K::kColorLabel, .text = "Anyone who has a copy,\nunder the MIT License", .x = 56, .y = 81, .cx = 91, .cy = 22},
        {.id = about::kWarning, .kind = K::kColorLabel, .text = "This program comes with no warranty of any kind. Copies and changed versions keep " "the copyright notice and the MIT License, whose text is in /usr/share/doc/korvel-monitor/copyright.", .x = 29, .y = 118, .cx = 242, .cy = 27, .style = kWrap},
        {.id = about::kLogo, .kind = K::kPicture, .text = "", .x = 158, .y = 69, .cx = 69, .cy = 39},
    }};

// The SETTING page, 293 x 171: the port group at the left (or the bridge banner in its
// place), the three option toggles at the right, the shutdown threshold below.
const DialogTemplate kSettingTemplate{
    .id = DialogTemplates::kSettingPage,
    .cx = 293,
    .cy = 171,
    .controls = {
        {.id = setting::kPortGroup, .kind = K::kGroupBox, .text = "", .x = 4, .y = 2, .cx = 142, .cy = 96},
        {.id = setting::kPortCaption, .kind = K::kColorLabel, .text = "Select COM Port :", .x = 10, .y = 12, .cx = 70, .cy = 10},
        {.id = setting::kPortList, .kind = K::kComboBox, .text = "", .x = 82, .y = 10, .cx = 58, .cy = 14},
        {.id = setting::kOpenButton, .kind = K::kImageButton, .text = "Open", .x = 10, .y = 30, .cx = 60, .cy = 21},
        {.id = setting::kCloseButton, .kind = K::kImageButton, .text = "Close", .x = 78, .y = 30, .cx = 60, .cy = 21, .style = kDefaultButton},
        {.id = setting::kPortStatus, .kind = K::kColorLabel, .text = "Com Port Status", .x = 10, .y = 62, .cx = 130, .cy = 12},
        {.id = setting::kBridgeBanner, .kind = K::kImageButton, .text = "Com Port Status", .x = 4, .y = 30, .cx = 147, .cy = 21, .style = kHidden},
        {.id = setting::kBuzzerBox, .kind = K::kCheckBox, .text = "", .x = 0, .y = 0, .cx = 8, .cy = 8, .style = kHidden},
        {.id = setting::kBuzzerToggle, .kind = K::kImageButton, .text = "Button2", .x = 158, .y = 12, .cx = 15, .cy = 14},
        {.id = setting::kBuzzerPicture, .kind = K::kImageButton, .text = "Button3", .x = 177, .y = 9, .cx = 21, .cy = 20},
        {.id = setting::kBuzzerLabel, .kind = K::kColorLabel, .text = "NO BUZZER", .x = 202, .y = 14, .cx = 86, .cy = 11},
        {.id = setting::kLanBox, .kind = K::kCheckBox, .text = "", .x = 0, .y = 0, .cx = 8, .cy = 8, .style = kHidden},
        {.id = setting::kLanToggle, .kind = K::kImageButton, .text = "Button2", .x = 158, .y = 40, .cx = 15, .cy = 14},
        {.id = setting::kLanPicture, .kind = K::kImageButton, .text = "Button3", .x = 177, .y = 37, .cx = 21, .cy = 20},
        {.id = setting::kLanLabel, .kind = K::kColorLabel, .text = "Enable LAN", .x = 202, .y = 42, .cx = 86, .cy = 11},
        {.id = setting::kPowerToggle, .kind = K::kImageButton, .text = "Button2", .x = 158, .y = 68, .cx = 15, .cy = 14},
        {.id = setting::kPowerPicture, .kind = K::kImageButton, .text = "Button3", .x = 177, .y = 65, .cx = 21, .cy = 20},
        {.id = setting::kPowerLabel, .kind = K::kColorLabel, .text = "Power On/Off", .x = 202, .y = 70, .cx = 86, .cy = 11},
        {.id = setting::kThresholdCaption, .kind = K::kColorLabel, .text = "Shut down conditon (capacity %)", .x = 4, .y = 108, .cx = 285, .cy = 12, .style = kCentreText},
        {.id = setting::kThresholdEdit, .kind = K::kEdit, .text = "", .x = 84, .y = 130, .cx = 50, .cy = 14},
        {.id = setting::kSetButton, .kind = K::kImageButton, .text = "Set", .x = 146, .y = 126, .cx = 60, .cy = 21},
    }};

// The LAN page, 293 x 171, "MS Shell Dlg" 8.
std::vector<ControlTemplate> LanControls() {
    // The address rows go by offset: caption and field n belong together, with 0 for the IP
    // address, 1 gateway, 2 submask, 3 primary DNS and 4 secondary DNS. The user name and password
    // rows start hidden. In the password row lan::kPassword is the control's id, while the
    // unqualified kPassword is the style bit; the namespace alone tells them apart.
    std::vector<ControlTemplate> c{
        {.id = lan::kMacCaption, .kind = K::kColorLabel, .text = "MAC Address : ", .x = 8, .y = 9, .cx = 51, .cy = 14, .style = kCentreText},
        {.id = lan::kHostNameCaption, .kind = K::kColorLabel, .text = "Host Name :", .x = 15, .y = 25, .cx = 43, .cy = 14},
        {.id = lan::kHostName, .kind = K::kEdit, .text = "", .x = 59, .y = 28, .cx = 100, .cy = 14},
        {.id = lan::kAddressGroup, .kind = K::kGroupBox, .text = "", .x = 7, .y = 46, .cx = 269, .cy = 78},
        {.id = lan::kDhcpBox, .kind = K::kCheckBox, .text = "", .x = 18, .y = 45, .cx = 8, .cy = 8},
        {.id = lan::kDhcpLabel, .kind = K::kColorLabel, .text = "  Enable DHCP", .x = 26, .y = 45, .cx = 50, .cy = 9},
        {.id = lan::kFirstAddressCaption, .kind = K::kColorLabel, .text = "IP Address : ", .x = 33, .y = 54, .cx = 41, .cy = 14},
        {.id = lan::kFirstAddress, .kind = K::kIpAddress, .text = "", .x = 78, .y = 54, .cx = 110, .cy = 13},
        {.id = lan::kFirstAddressCaption + 1, .kind = K::kColorLabel, .text = "Gateway : ", .x = 39, .y = 67, .cx = 36, .cy = 14},
        {.id = lan::kFirstAddress + 1, .kind = K::kIpAddress, .text = "", .x = 78, .y = 67, .cx = 110, .cy = 13},
        {.id = lan::kFirstAddressCaption + 2, .kind = K::kColorLabel, .text = "Submask : ", .x = 39, .y = 80, .cx = 35, .cy = 14},
        {.id = lan::kFirstAddress + 2, .kind = K::kIpAddress, .text = "", .x = 78, .y = 81, .cx = 110, .cy = 13},
        {.id = lan::kFirstAddressCaption + 3, .kind = K::kColorLabel, .text = "Primary DNS : ", .x = 27, .y = 94, .cx = 47, .cy = 14},
        {.id = lan::kFirstAddress + 3, .kind = K::kIpAddress, .text = "", .x = 78, .y = 95, .cx = 110, .cy = 13},
        {.id = lan::kFirstAddressCaption + 4, .kind = K::kColorLabel, .text = "Secondary DNS : ", .x = 18, .y = 108, .cx = 57, .cy = 14},
        {.id = lan::kFirstAddress + 4, .kind = K::kIpAddress, .text = "", .x = 78, .y = 109, .cx = 110, .cy = 13},
        {.id = lan::kUserNameCaption, .kind = K::kColorLabel, .text = "User Name : ", .x = 37, .y = 130, .cx = 43, .cy = 14, .style = kHidden},
        {.id = lan::kUserName, .kind = K::kEdit, .text = "", .x = 81, .y = 130, .cx = 69, .cy = 14, .style = kHidden},
        {.id = lan::kPasswordCaption, .kind = K::kColorLabel, .text = "Password : ", .x = 41, .y = 146, .cx = 39, .cy = 14, .style = kHidden},
        {.id = lan::kPassword, .kind = K::kEdit, .text = "", .x = 81, .y = 147, .cx = 70, .cy = 14, .style = kHidden | kPassword},
        {.id = lan::kLoadButton, .kind = K::kImageButton, .text = "Load Default", .x = 161, .y = 125, .cx = 60, .cy = 21},
        {.id = lan::kShowChangeButton, .kind = K::kImageButton, .text = "show change", .x = 162, .y = 146, .cx = 60, .cy = 21},
        {.id = lan::kSaveButton, .kind = K::kImageButton, .text = "Save Config", .x = 223, .y = 146, .cx = 60, .cy = 21},
    };
    // Six fields, one per byte of a MAC address, with consecutive ids from left to right. They are
    // 19 wide at a pitch of 24, so they start at 60, 84 and so on up to 180, with gaps of 5
    // between them.
    for (int i = 0; i < 6; ++i) {
        c.push_back({.id = lan::kFirstMacByte + i, .kind = K::kEdit, .text = "", .x = 60 + 24 * i, .y = 11, .cx = 19, .cy = 14});
    }
    // One colon fewer than there are fields. Each is 8 wide and centred on the gap before the next
    // field: the first covers 78 to 86 around the gap from 79 to 84. The pitch must stay the same
    // 24 as the fields'.
    for (int i = 0; i < 5; ++i) {
        c.push_back({.id = lan::kFirstMacSeparator + i, .kind = K::kColorLabel, .text = ":", .x = 78 + 24 * i, .y = 13, .cx = 8, .cy = 8, .style = kCentreText});
    }
    return c;
}

const DialogTemplate kLanTemplate{
    .id = DialogTemplates::kLanPage, .cx = 293, .cy = 171, .controls = LanControls()};

// What Find searches; a template left out here cannot be found by number. The order does not
// matter, since the ids differ. The array's size must match the list: with a larger size the spare
// entries would be null, and Find would dereference them.
const std::array<const DialogTemplate*, 7> kTemplates{
    &kSystemLogTemplate, &kStatusTemplate, &kBatteryATemplate, &kBatteryBTemplate,
    &kSettingTemplate,   &kAboutTemplate,  &kLanTemplate};

// The menu is another type than the dialogs, so it is not in the array above, and Find returns
// null for its number; TrayMenu() is the way to it. The item ids are the command numbers declared
// in the header.
const MenuTemplate kTrayMenuTemplate{
    .id = DialogTemplates::kTrayMenu,
    .popupTitle = "Monitor",
    .items = {{.id = DialogTemplates::kCommandSystemLog, .text = "System Log"},
              {.id = DialogTemplates::kCommandHistory, .text = "History"},
              {.id = DialogTemplates::kCommandExit, .text = "Exit"}}};

// clang-format on

}  // namespace

// A linear walk over seven pointers, comparing ids. Find(106) reaches the LAN page as the last
// entry; an unknown number such as 0 gives null, so callers must check before they use the result.
const DialogTemplate* DialogTemplates::Find(int id) {
    const auto it = std::find_if(kTemplates.begin(), kTemplates.end(),
                                 [id](const DialogTemplate* t) { return t->id == id; });
    // The iterator points at a stored pointer, so one dereference yields the template's address.
    // It stays valid until the program's static objects are destroyed, and the caller must not
    // delete it.
    return it == kTemplates.end() ? nullptr : *it;
}

// Returns a reference to the one constant menu, so there is no null case to check, unlike with
// Find.
const MenuTemplate& DialogTemplates::TrayMenu() {
    return kTrayMenuTemplate;
}

}  // namespace korvel
