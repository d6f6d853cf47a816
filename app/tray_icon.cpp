/*
 * Keeps the picture, tooltip and balloon texts itself and passes them on to a QSystemTrayIcon that
 * exists only between Create and Remove. A picture must be set before Create can succeed. The
 * methods here that touch this state hold one mutex, which is not recursive, so none may call
 * another while holding it.
 */
#include "app/tray_icon.h"

#include <QSystemTrayIcon>

#include "platform/debug_trace.h"

namespace korvel {

// Defined here because the header only declares QSystemTrayIcon, and unique_ptr needs the full
// type to delete it.
CTrayIcon::CTrayIcon() = default;

CTrayIcon::~CTrayIcon() {
    Remove();
}

// Pairs are folded before the cut, so "%%" counts as one character. "50%%" gives "50%", a lone "%"
// stays, and "%%%" gives "%%".
QString CTrayIcon::Formatted(const QString& format, int length) {
    QString text;
    text.reserve(format.size());
    for (qsizetype i = 0; i < format.size(); ++i) {
        text += format[i];
        if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == '%') {
            ++i;
        }
    }
    return text.left(length);
}

bool CTrayIcon::Create(QMenu* menu) {
    std::lock_guard lock(m_mutex);
    if (m_picture.isNull() || m_icon) {
        return false;
    }
    m_icon = std::make_unique<QSystemTrayIcon>(m_picture);
    m_icon->setToolTip(m_tooltip);
    // Qt does not take ownership of the menu, so it must outlive the icon.
    m_icon->setContextMenu(menu);
    m_icon->show();
    // A missing notification area is no failure: Qt adds a visible icon once an area appears.
    DebugTrace::Emit(QSystemTrayIcon::isSystemTrayAvailable()
                         ? "tray: icon in the notification area"
                         : "tray: no notification area yet");
    return true;
}

void CTrayIcon::SetIcon(const QIcon& icon) {
    if (icon.isNull()) {
        return;
    }
    std::lock_guard lock(m_mutex);
    m_picture = icon;
    if (m_icon) {
        m_icon->setIcon(icon);
    }
}

void CTrayIcon::SetTooltipText(const QString& format) {
    std::lock_guard lock(m_mutex);
    m_tooltip = Formatted(format, kTooltipLength);
    if (m_icon) {
        m_icon->setToolTip(m_tooltip);
    }
}

void CTrayIcon::ShowBalloon(const QString& title, const QString& text, int iconKind,
                            int timeoutMs) {
    std::lock_guard lock(m_mutex);
    if (!m_icon) {
        return;
    }
    m_balloonTitle = title.left(kBalloonTitleLength);
    m_balloonText = text.left(kBalloonTextLength);
    DebugTrace::Emit("tray: notice for " + std::to_string(timeoutMs) +
                     " ms: " + m_balloonText.section('\n', 0, 0).toStdString());
    m_icon->showMessage(
        m_balloonTitle, m_balloonText,
        iconKind == TrayView::kWarning ? QSystemTrayIcon::Warning : QSystemTrayIcon::Information,
        timeoutMs);
}

void CTrayIcon::HideBalloon() {
    std::lock_guard lock(m_mutex);
    if (!m_icon) {
        return;
    }
    // Desktop notifications cannot be taken back; an empty one would be noise, so the
    // balloon texts are only cleared.
    m_balloonTitle.clear();
    m_balloonText.clear();
}

void CTrayIcon::Remove() {
    std::lock_guard lock(m_mutex);
    // A second call does nothing. The picture and tooltip stay, so Create can show the icon again.
    if (m_icon) {
        m_icon->hide();
        m_icon.reset();
    }
}

bool CTrayIcon::Created() const {
    std::lock_guard lock(m_mutex);
    return m_icon != nullptr;
}

QString CTrayIcon::Tooltip() const {
    std::lock_guard lock(m_mutex);
    return m_tooltip;
}

QString CTrayIcon::BalloonTitle() const {
    std::lock_guard lock(m_mutex);
    return m_balloonTitle;
}

QString CTrayIcon::BalloonText() const {
    std::lock_guard lock(m_mutex);
    return m_balloonText;
}

}  // namespace korvel
