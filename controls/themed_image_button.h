#pragma once

#include "controls/image_button.h"
#include "controls/theme_library.h"

namespace korvel {

// An image button whose background is the desktop style's push button when a theme is
// available; without one it draws exactly like CImageButton.
class CThemedImageButton : public CImageButton {
    Q_OBJECT

public:
    using CImageButton::CImageButton;

    void SetThemeLibrary(const CThemeLibrary* library) { m_theme = library; }

protected:
    void DrawBackground(QPainter& painter, const QRect& rect) override;
    void DrawBorder(QPainter& painter, const QRect& rect) override;

private:
    bool Themed() const { return m_theme != nullptr && m_theme->IsAppThemed(); }

    const CThemeLibrary* m_theme = nullptr;
};

}  // namespace korvel
