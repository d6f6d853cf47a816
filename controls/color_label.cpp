/*
 * Paints a label in its own two colours by writing them into the widget's palette; the setters and
 * preset styles change the stored colours and then call ApplyColours, without which nothing shows.
 */
#include "controls/color_label.h"

#include <QPalette>

namespace korvel {

CColorLabel::CColorLabel(QWidget* parent)
    : QLabel(parent), m_back(palette().color(QPalette::Button)) {
    m_font.setFamily("Arial");
    m_font.setStyleHint(QFont::SansSerif);
    // A height of 16 logical units is the character cell; Arial's em is 14 of it.
    m_font.setPixelSize(kFontPixels);
    m_font.setBold(true);
    // Qt fills a child's background from the Window role only with this on; without it m_back
    // would not be seen.
    setAutoFillBackground(true);
    ApplyColours();
}

void CColorLabel::ApplyColours() {
    QPalette colours = palette();
    colours.setColor(QPalette::Window, m_back);
    colours.setColor(QPalette::WindowText, m_fore);
    setPalette(colours);
    repaint();
}

void CColorLabel::SetBackColor(QColor colour) {
    m_back = colour;
    ApplyColours();
}

void CColorLabel::SetForeColor(QColor colour) {
    m_fore = colour;
    ApplyColours();
}

void CColorLabel::ApplyPageLabelStyle() {
    m_back = kPanel;
    setFont(m_font);
    m_fore = kPageLabelText;
    ApplyColours();
}

// The page label's text colour becomes the background here.
void CColorLabel::ApplyHeadingStyle() {
    m_back = kPageLabelText;
    setFont(m_font);
    m_fore = Qt::white;
    ApplyColours();
}

}  // namespace korvel
