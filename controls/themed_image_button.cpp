/*
 * Draws the background through the theme library while a theme is in force, and through
 * CImageButton otherwise. The theme handle is opened and closed within one call, so none is held
 * between paints.
 */
#include "controls/themed_image_button.h"

namespace korvel {

void CThemedImageButton::DrawBackground(QPainter& painter, const QRect& rect) {
    if (Themed()) {
        const CThemeLibrary::Theme theme = m_theme->OpenThemeData(this, "BUTTON");
        if (theme) {
            // Pressed is tested first, so a default button held down shows as pressed.
            const int state = Pressed()     ? CThemeLibrary::kStatePressed
                              : IsDefault() ? CThemeLibrary::kStateDefaulted
                                            : CThemeLibrary::kStateNormal;
            m_theme->DrawThemeBackground(theme, painter, CThemeLibrary::kPartPushButton, state,
                                         rect);
            m_theme->CloseThemeData(theme);
            return;
        }
    }
    CImageButton::DrawBackground(painter, rect);
}

void CThemedImageButton::DrawBorder(QPainter& painter, const QRect& rect) {
    if (!Themed()) {
        CImageButton::DrawBorder(painter, rect);
    }
}

}  // namespace korvel
