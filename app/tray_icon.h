#pragma once

#include <QIcon>
#include <QMenu>
#include <QString>
#include <memory>
#include <mutex>

#include "monitor/tray_view.h"

class QSystemTrayIcon;

namespace korvel {

// The notification-area icon, number 100. Tooltip texts are printf formats without
// arguments ("%%" shows "%"); texts are cut to their fields: 127 characters of tooltip,
// 255 of balloon text and 63 of balloon title. Before Create and after Remove only the
// stored icon and tooltip change. Operations are serialised.
class CTrayIcon {
public:
    static constexpr int kTooltipLength = 127;
    static constexpr int kBalloonTextLength = 255;
    static constexpr int kBalloonTitleLength = 63;

    CTrayIcon();
    virtual ~CTrayIcon();
    CTrayIcon(const CTrayIcon&) = delete;
    CTrayIcon& operator=(const CTrayIcon&) = delete;

    // Only with an icon set and not yet created: shows the icon with its tooltip and menu.
    bool Create(QMenu* menu);
    void SetIcon(const QIcon& icon);
    void SetTooltipText(const QString& format);
    // `iconKind`: TrayView::kInformation or TrayView::kWarning.
    void ShowBalloon(const QString& title, const QString& text, int iconKind, int timeoutMs);
    void HideBalloon();
    void Remove();

    bool Created() const;
    // The tooltip as shown.
    QString Tooltip() const;
    QString BalloonTitle() const;
    QString BalloonText() const;
    // The platform's icon while created, else null; the sheet listens to its clicks.
    QSystemTrayIcon* PlatformIcon() const { return m_icon.get(); }

    // "%%" becomes "%", cut to `length` characters.
    static QString Formatted(const QString& format, int length);

private:
    mutable std::mutex m_mutex;
    std::unique_ptr<QSystemTrayIcon> m_icon;
    QIcon m_picture;
    QString m_tooltip;
    QString m_balloonTitle;
    QString m_balloonText;
};

}  // namespace korvel
