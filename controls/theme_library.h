#pragma once

#include <QRect>
#include <QString>

class QPainter;
class QStyle;
class QWidget;

namespace korvel {

// The desktop's widget style standing in for a visual-styles theme: when the application
// has a style, a themed button draws its background as that style's push button.
class CThemeLibrary {
public:
    // Theme parts and states of a push button.
    static constexpr int kPartPushButton = 1;
    static constexpr int kStateNormal = 1;
    static constexpr int kStatePressed = 3;
    static constexpr int kStateDefaulted = 5;

    // A handle for one widget's theme data; null when there is none.
    struct Theme {
        QStyle* style = nullptr;
        QWidget* widget = nullptr;
        explicit operator bool() const { return style != nullptr; }
    };

    CThemeLibrary();

    bool IsAppThemed() const { return m_style != nullptr; }
    // Only the class list "BUTTON" is themed.
    Theme OpenThemeData(QWidget* widget, const QString& classList) const;
    void CloseThemeData(Theme theme) const;
    // false when there is no theme.
    bool DrawThemeBackground(Theme theme, QPainter& painter, int part, int state,
                             const QRect& rect) const;

private:
    QStyle* m_style;
};

}  // namespace korvel
