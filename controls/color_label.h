#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>

namespace korvel {

// A text label in a background and text colour of its own. It carries a bold Arial font of
// a 16-pixel cell that only the two preset styles apply.
class CColorLabel : public QLabel {
    Q_OBJECT

public:
    static inline const QColor kPanel{247, 251, 252};
    static inline const QColor kPageLabelText{76, 1, 130};
    static constexpr int kFontPixels = 14;

    explicit CColorLabel(QWidget* parent = nullptr);

    void SetBackColor(QColor colour);
    void SetForeColor(QColor colour);
    // Violet bold text on the page panel.
    void ApplyPageLabelStyle();
    // White bold text on violet.
    void ApplyHeadingStyle();

    QColor BackColor() const { return m_back; }
    QColor ForeColor() const { return m_fore; }

private:
    void ApplyColours();

    QFont m_font;
    QColor m_back;
    QColor m_fore{0, 0, 0};
};

}  // namespace korvel
