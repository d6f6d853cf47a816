/*
 * Draws push button backgrounds through the application's QStyle. A caller opens a Theme for a
 * widget and passes it back for drawing; a null Theme makes drawing return false, so the caller
 * can paint by itself.
 */
#include "controls/theme_library.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>

namespace korvel {

// Without a QApplication, as in a console program, there is no widget style to ask for.
CThemeLibrary::CThemeLibrary()
    : m_style(qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr
                  ? QApplication::style()
                  : nullptr) {}

CThemeLibrary::Theme CThemeLibrary::OpenThemeData(QWidget* widget, const QString& classList) const {
    // compare returns 0 for equal strings, so a nonzero result means another class.
    if (m_style == nullptr || widget == nullptr ||
        classList.compare("BUTTON", Qt::CaseInsensitive)) {
        return {};
    }
    return Theme{.style = m_style, .widget = widget};
}

void CThemeLibrary::CloseThemeData(Theme) const {}

bool CThemeLibrary::DrawThemeBackground(Theme theme, QPainter& painter, int part, int state,
                                        const QRect& rect) const {
    if (!theme || part != kPartPushButton) {
        return false;
    }
    QStyleOptionButton option;
    option.initFrom(theme.widget);
    option.rect = rect;
    option.state |= QStyle::State_Raised;
    // Raised and sunken exclude each other, so one is removed as the other is set.
    if (state == kStatePressed) {
        option.state = (option.state & ~QStyle::State_Raised) | QStyle::State_Sunken;
    }
    if (state == kStateDefaulted) {
        option.features |= QStyleOptionButton::DefaultButton;
    }
    theme.style->drawControl(QStyle::CE_PushButtonBevel, &option, &painter, theme.widget);
    return true;
}

}  // namespace korvel
