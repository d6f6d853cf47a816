#pragma once

#include <QImage>
#include <QProgressBar>

namespace korvel {

// A vertical progress bar whose filled part shows a picture, tiled, from the bottom up.
// Without a picture it paints as an ordinary progress bar.
class CLevelBar : public QProgressBar {
    Q_OBJECT

public:
    explicit CLevelBar(QWidget* parent = nullptr);

    void SetBarRange(int minimum, int maximum);
    // Clamped to the range.
    void SetBarPosition(int position);
    // 0, or 1 when the picture cannot be loaded (the bar is then left without one).
    int SetFillBitmap(int bitmapId, bool redraw);
    void SetBorder(bool border) { m_border = border; }

    int BarMinimum() const { return m_min; }
    int BarMaximum() const { return m_max; }
    int BarPosition() const { return m_position; }
    int Span() const { return m_span; }
    // The filled share in percent, truncated.
    int Percent() const;
    // The number of fill rows n for a client height: n + 1 rows are drawn.
    int FillRows(int clientHeight) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_min = 0;
    int m_max = 100;
    int m_span = 100;
    int m_position = 0;
    bool m_border = true;
    QImage m_fill;
};

}  // namespace korvel
