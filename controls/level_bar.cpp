#include "controls/level_bar.h"

#include <QPainter>
#include <algorithm>
#include <cstdlib>

#include "resources/resource_library.h"

namespace korvel {

CLevelBar::CLevelBar(QWidget* parent) : QProgressBar(parent) {
    setOrientation(Qt::Vertical);
    setTextVisible(false);
    QProgressBar::setRange(m_min, m_max);
}

void CLevelBar::SetBarRange(int minimum, int maximum) {
    m_min = minimum;
    m_max = maximum;
    m_span = std::max(1, std::abs(maximum - minimum));
    QProgressBar::setRange(std::min(minimum, maximum), std::max(minimum, maximum));
    update();
}

void CLevelBar::SetBarPosition(int position) {
    m_position = std::clamp(position, std::min(m_min, m_max), std::max(m_min, m_max));
    QProgressBar::setValue(m_position);
    update();
}

int CLevelBar::SetFillBitmap(int bitmapId, bool redraw) {
    m_fill = ResourceLibrary::Bitmap(bitmapId);
    if (redraw) {
        update();
    }
    return m_fill.isNull() ? 1 : 0;
}

int CLevelBar::Percent() const {
    return static_cast<int>((std::abs(m_min) + m_position) * (100.0 / m_span));
}

int CLevelBar::FillRows(int clientHeight) const {
    // The share is taken with the single-precision hundredth, a hair below 0.01, so a full
    // bar fills H - 1 rows and leaves the frame's bottom row to the last fill row.
    return static_cast<int>(clientHeight * static_cast<double>(0.01f) * Percent());
}

void CLevelBar::paintEvent(QPaintEvent* event) {
    if (m_fill.isNull()) {
        QProgressBar::paintEvent(event);
        return;
    }
    const int w = width();
    const int h = height();
    const int bottom = h;
    QPainter painter(this);
    if (m_border) {
        painter.setPen(Qt::black);
        painter.drawRect(0, 0, w - 1, h - 1);
    }
    const int n = FillRows(h);
    const int rows = n + 1;  // rows bottom - n .. bottom
    // The off-screen fill: picture tiles across, each showing the picture's bottom `rows`
    // rows. Where the fill is taller than the picture, the picture's top row continues.
    const int pw = m_fill.width();
    const int ph = m_fill.height();
    QImage offscreen(w, rows, QImage::Format_RGB32);
    for (int y = 0; y < rows; ++y) {
        const int source = std::max(0, ph - rows + y);
        const auto* from = reinterpret_cast<const QRgb*>(m_fill.constScanLine(source));
        auto* to = reinterpret_cast<QRgb*>(offscreen.scanLine(y));
        for (int x = 0; x < w; ++x) {
            to[x] = from[x % pw];
        }
    }
    // Copied one pixel up and one left of the fill rectangle: columns -1 .. w - 2 and rows
    // bottom - n - 1 .. bottom - 1.
    painter.drawImage(QPoint(-1, bottom - n - 1), offscreen);
}

}  // namespace korvel
