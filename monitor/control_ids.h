#pragma once

#include <array>

// The controls of each dialog template by name. The numbers are the templates' own and
// never change: saved layouts, tests and the pages find a control by its number.
namespace korvel::control {

// The system log window.
namespace system_log {
inline constexpr int kOk = 1;
inline constexpr int kList = 1155;
inline constexpr int kClock = 1156;
}  // namespace system_log

// The STATUS page: DC input and total time on the top row, then one block per pack.
namespace status {
inline constexpr int kDcYes = 1000;  // indicator
inline constexpr int kDcNo = 1001;   // indicator
inline constexpr int kDcCaption = 1060;
inline constexpr int kDcHeading = 1144;
inline constexpr int kTotalHeading = 1147;
inline constexpr int kTotalTime = 1148;
inline constexpr int kDcYesLabel = 1221;
inline constexpr int kDcNoLabel = 1222;
// Every indicator of the page (DC and both packs) lies in this range.
inline constexpr int kFirstIndicator = 1000;
inline constexpr int kLastIndicator = 1019;

// One pack's block: its heading and badge, the state indicators with their labels.
struct PackBlock {
    int heading;
    int badge;
    int battery;  // the "Battery" caption under the badge
    int full;
    int fullLabel;
    int low;
    int lowLabel;
    int use;
    int useLabel;
    int charge;
    int chargeLabel;
    int standby;
    int standbyLabel;
    int over;
    int under;
    int tempLabel;
};
inline constexpr std::array<PackBlock, 2> kPacks{{
    {1145, 1002, 1061, 1004, 1223, 1005, 1224, 1006, 1225, 1007, 1226, 1008, 1227, 1009, 1010,
     1228},
    {1146, 1011, 1062, 1013, 1229, 1014, 1230, 1015, 1231, 1016, 1232, 1017, 1233, 1018, 1019,
     1234},
}};
// The blocks' labels run from pack A's full label to pack B's temperature label.
inline constexpr int kFirstPackLabel = 1223;
inline constexpr int kLastPackLabel = 1234;
}  // namespace status

// A battery page: the header line, then five columns (capacity, voltage, temperature,
// charge, discharge) of title, bar with its scale, value and unit. Each id runs in a
// block that starts at the pack's first id.
namespace battery {
inline constexpr int kColumns = 5;
inline constexpr int kScaleMarks = 5;

struct PageIds {
    int title;       // the heading; the "TYPE :" caption follows it
    int type;        // the chemistry
    int caption;     // "Remaining Time :"
    int time;        // the remaining time
    int firstBar;    // one per column
    int firstValue;  // one per column
    int firstColumnTitle;
    int firstScale;  // kScaleMarks per column
    int firstUnit;   // one per column
};
inline constexpr PageIds kPackA{.title = 1067,
                                .type = 1023,
                                .caption = 1063,
                                .time = 1020,
                                .firstBar = 1024,
                                .firstValue = 1029,
                                .firstColumnTitle = 1069,
                                .firstScale = 1074,
                                .firstUnit = 1099};
inline constexpr PageIds kPackB{.title = 1104,
                                .type = 1034,
                                .caption = 1064,
                                .time = 1021,
                                .firstBar = 1035,
                                .firstValue = 1040,
                                .firstColumnTitle = 1106,
                                .firstScale = 1111,
                                .firstUnit = 1136};
}  // namespace battery

// The ABOUT page.
namespace about {
inline constexpr int kCopyright = 1136;
inline constexpr int kLicenceCaption = 1141;
inline constexpr int kLicensee = 1142;
inline constexpr int kWarning = 1143;
inline constexpr int kFirmware = 1158;
inline constexpr int kProduct = 1164;
inline constexpr int kLogo = 1184;
}  // namespace about

// The SETTING page: the port group (or the bridge banner in its place), the three option
// switches, and the shutdown threshold.
namespace setting {
inline constexpr int kPortCaption = 1047;
inline constexpr int kPortList = 1051;
inline constexpr int kCloseButton = 1052;
inline constexpr int kPortStatus = 1053;
inline constexpr int kBridgeBanner = 1054;
inline constexpr int kPowerLabel = 1056;
inline constexpr int kOpenButton = 1149;
inline constexpr int kBuzzerBox = 1160;  // hidden check boxes behind the switches
inline constexpr int kLanBox = 1161;
inline constexpr int kBuzzerLabel = 1163;
inline constexpr int kLanLabel = 1164;
inline constexpr int kThresholdEdit = 1216;
inline constexpr int kPortGroup = 1217;
inline constexpr int kSetButton = 1218;
inline constexpr int kThresholdCaption = 1219;
// Each switch: the toggle, then its state picture.
inline constexpr int kBuzzerToggle = 1223;
inline constexpr int kBuzzerPicture = 1224;
inline constexpr int kLanToggle = 1225;
inline constexpr int kLanPicture = 1226;
inline constexpr int kPowerToggle = 1227;
inline constexpr int kPowerPicture = 1228;
}  // namespace setting

// The LAN page.
namespace lan {
inline constexpr int kFirstMacByte = 1178;  // six edits
inline constexpr int kMacCaption = 1185;
inline constexpr int kHostNameCaption = 1186;
inline constexpr int kHostName = 1184;
inline constexpr int kDhcpBox = 1187;
// IP address, gateway, subnet mask, primary and secondary DNS: the fields, then their
// captions in the same order.
inline constexpr int kFirstAddress = 1188;
inline constexpr int kFirstAddressCaption = 1193;
inline constexpr int kAddresses = 5;
inline constexpr int kSaveButton = 1198;
inline constexpr int kShowChangeButton = 1199;
inline constexpr int kFirstMacSeparator = 1200;  // five colons
inline constexpr int kAddressGroup = 1205;
inline constexpr int kLoadButton = 1207;
inline constexpr int kUserNameCaption = 1208;
inline constexpr int kUserName = 1209;
inline constexpr int kPasswordCaption = 1210;
inline constexpr int kPassword = 1211;
inline constexpr int kDhcpLabel = 1220;
}  // namespace lan

}  // namespace korvel::control
