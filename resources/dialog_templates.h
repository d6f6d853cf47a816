#pragma once

#include <cstdint>
#include <vector>

namespace korvel {

// What a template's control becomes.
enum class ControlKind {
    kColorLabel,  // static text (CColorLabel)
    kPicture,     // static picture
    kGroupBox,
    kImageButton,        // owner-drawn push button (CImageButton)
    kThemedImageButton,  // the same with a themed background (CThemedImageButton)
    kCheckBox,
    kEdit,
    kComboBox,
    kListBox,   // owner-drawn list of lines (the log list)
    kLevelBar,  // vertical progress bar (CLevelBar)
    kIpAddress,
};

// Style bits the builder honours.
enum ControlStyle : std::uint32_t {
    kDefaultButton = 1u << 0,  // the dialog's default push button
    kBorder = 1u << 1,         // a one-pixel frame
    kHidden = 1u << 2,         // created hidden
    kCentreText = 1u << 3,
    kPassword = 1u << 6,
    kWrap = 1u << 7,  // text wraps onto further lines
};

// One control of a dialog template; position and size in dialog units.
struct ControlTemplate {
    int id = 0;
    ControlKind kind = ControlKind::kColorLabel;
    const char* text = "";
    int x = 0;
    int y = 0;
    int cx = 0;
    int cy = 0;
    std::uint32_t style = 0;
};

struct DialogTemplate {
    int id = 0;
    int cx = 0;  // dialog units
    int cy = 0;
    std::vector<ControlTemplate> controls;
};

struct MenuItemTemplate {
    int id = 0;
    const char* text = "";
};

struct MenuTemplate {
    int id = 0;
    const char* popupTitle = "";  // the first (only) popup
    std::vector<MenuItemTemplate> items;
};

class DialogTemplates {
public:
    static constexpr int kStatusPage = 129;
    static constexpr int kBatteryAPage = 130;
    static constexpr int kBatteryBPage = 131;
    static constexpr int kSettingPage = 132;
    static constexpr int kAboutPage = 133;
    static constexpr int kLanPage = 106;
    static constexpr int kSystemLog = 244;
    static constexpr int kTrayMenu = 194;
    static constexpr int kCommandSystemLog = 32772;
    static constexpr int kCommandExit = 32771;
    static constexpr int kCommandHistory = 32773;

    // The template with that number, or null.
    static const DialogTemplate* Find(int id);
    static const MenuTemplate& TrayMenu();
};

}  // namespace korvel
