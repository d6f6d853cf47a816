#pragma once

#include "monitor/tray_view.h"

namespace korvel {

// The tray as the alarm rules drive it, shown by the front and told to a second party (the
// system bus service) once there is one.
class TrayViewTee final : public TrayView {
public:
    explicit TrayViewTee(TrayView& front) : m_front(front) {}

    // Before the alarm rules start.
    void SetSecond(TrayView* second) { m_second = second; }

    void SetTrayIcon(int icon, const std::string& tooltip) override {
        m_front.SetTrayIcon(icon, tooltip);
        if (m_second != nullptr) {
            m_second->SetTrayIcon(icon, tooltip);
        }
    }
    void ShowBalloon(const std::string& title, const std::string& text, int iconKind,
                     int timeoutMs) override {
        m_front.ShowBalloon(title, text, iconKind, timeoutMs);
        if (m_second != nullptr) {
            m_second->ShowBalloon(title, text, iconKind, timeoutMs);
        }
    }
    void HideBalloon() override {
        m_front.HideBalloon();
        if (m_second != nullptr) {
            m_second->HideBalloon();
        }
    }

private:
    TrayView& m_front;
    TrayView* m_second = nullptr;
};

}  // namespace korvel
