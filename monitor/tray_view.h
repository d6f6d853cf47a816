#pragma once

#include <string>

namespace korvel {

// The notification-area icon as the alarm rules drive it.
class TrayView {
public:
    static constexpr int kInformation = 1;
    static constexpr int kWarning = 2;
    // How long a notice stays: long enough to be read. Qt's own balloon closes after it;
    // a desktop's notification server takes it as the notice's expiry.
    static constexpr int kNoticeTimeoutMs = 10000;

    virtual ~TrayView() = default;
    // `tooltip` is the text as shown, lines separated by '\n'.
    virtual void SetTrayIcon(int icon, const std::string& tooltip) = 0;
    virtual void ShowBalloon(const std::string& title, const std::string& text, int iconKind,
                             int timeoutMs) = 0;
    virtual void HideBalloon() = 0;
};

// The sheet's automatic pop-up: show it normally, centred, in front, focused, on the
// STATUS page.
class SheetView {
public:
    virtual ~SheetView() = default;
    virtual void PopUp() = 0;
};

}  // namespace korvel
