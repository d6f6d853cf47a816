#pragma once

#include <QPoint>
#include <QRect>
#include <QWidget>
#include <optional>

namespace korvel {

// One side or corner of a resizable window's border: an invisible strip along its edge
// that shows the resize cursor and resizes the window when dragged, as a thick frame
// does. The desktop resizes the window where it can; elsewhere (no window manager, the
// offscreen platform) the strip does it by hand, never below the window's minimum size.
class ResizeBorder : public QWidget {
    Q_OBJECT

public:
    static constexpr int kThickness = 4;

    ResizeBorder(Qt::Edges edges, QWidget* window);

    // Lays the strip along its edge of the window (corners: a square of 2 x kThickness).
    void Place();
    Qt::Edges Edges() const { return m_edges; }

    // The window's geometry after a drag by `delta` from `start`, kept to `minimum`.
    static QRect Resized(QRect start, Qt::Edges edges, QPoint delta, QSize minimum);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    Qt::Edges m_edges;
    std::optional<QPoint> m_pressedAt;  // global, while resizing by hand
    QRect m_startGeometry;
};

}  // namespace korvel
