/*
 * Turns a drag on a thin child widget into a resize of its parent window. A left press first
 * offers the drag to the windowing system; if that declines, the press point and window geometry
 * are stored, and each move computes a new geometry from them until the button is released.
 */
#include "controls/resize_border.h"

#include <QMouseEvent>
#include <QWindow>
#include <algorithm>

namespace korvel {
namespace {

Qt::CursorShape CursorFor(Qt::Edges edges) {
    const bool horizontal = (edges & (Qt::LeftEdge | Qt::RightEdge)) != 0;
    const bool vertical = (edges & (Qt::TopEdge | Qt::BottomEdge)) != 0;
    if (horizontal && vertical) {
        // Top-left and bottom-right share the diagonal that falls to the right; the other two
        // corners share the rising one.
        const bool falling =
            edges == (Qt::TopEdge | Qt::LeftEdge) || edges == (Qt::BottomEdge | Qt::RightEdge);
        return falling ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor;
    }
    return horizontal ? Qt::SizeHorCursor : Qt::SizeVerCursor;
}

}  // namespace

ResizeBorder::ResizeBorder(Qt::Edges edges, QWidget* window) : QWidget(window), m_edges(edges) {
    setCursor(CursorFor(edges));
    setAttribute(Qt::WA_NoSystemBackground);
}

void ResizeBorder::Place() {
    const QWidget* window = parentWidget();
    const int w = window->width();
    const int h = window->height();
    // Sides stop short of the corner squares. In a 300 x 200 window the left strip is 4 wide and
    // runs from y 8 for 184 pixels, and the top-right corner is an 8 x 8 square at 292, 0.
    const int corner = 2 * kThickness;
    const int left = (m_edges & Qt::LeftEdge) != 0    ? 0
                     : (m_edges & Qt::RightEdge) != 0 ? w - kThickness
                                                      : corner;
    const int top = (m_edges & Qt::TopEdge) != 0      ? 0
                    : (m_edges & Qt::BottomEdge) != 0 ? h - kThickness
                                                      : corner;
    const bool horizontal = (m_edges & (Qt::LeftEdge | Qt::RightEdge)) != 0;
    const bool vertical = (m_edges & (Qt::TopEdge | Qt::BottomEdge)) != 0;
    int width = horizontal ? kThickness : w - 2 * corner;
    int height = vertical ? kThickness : h - 2 * corner;
    if (horizontal && vertical) {
        width = height = corner;
    }
    // Corners reach in from both edges.
    const int x = horizontal && vertical && (m_edges & Qt::RightEdge) != 0 ? w - corner : left;
    const int y = horizontal && vertical && (m_edges & Qt::BottomEdge) != 0 ? h - corner : top;
    // A window less than 16 pixels wide or high would give a side strip a negative length, so it
    // is cut to 0.
    setGeometry(x, y, std::max(width, 0), std::max(height, 0));
    raise();
}

QRect ResizeBorder::Resized(QRect start, Qt::Edges edges, QPoint delta, QSize minimum) {
    QRect r = start;
    if ((edges & Qt::LeftEdge) != 0) {
        // The opposite edge stays put. From left 100 and right 399 with a minimum width of 200, a
        // drag of +150 asks for 250 but stops at 200. The 1 is there because QRect's right is the
        // last column inside.
        r.setLeft(std::min(start.left() + delta.x(), start.right() + 1 - minimum.width()));
    }
    if ((edges & Qt::RightEdge) != 0) {
        r.setRight(std::max(start.right() + delta.x(), start.left() + minimum.width() - 1));
    }
    if ((edges & Qt::TopEdge) != 0) {
        r.setTop(std::min(start.top() + delta.y(), start.bottom() + 1 - minimum.height()));
    }
    if ((edges & Qt::BottomEdge) != 0) {
        r.setBottom(std::max(start.bottom() + delta.y(), start.top() + minimum.height() - 1));
    }
    return r;
}

void ResizeBorder::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    QWidget* window = parentWidget();
    // When the system takes over, m_pressedAt stays empty and mouseMoveEvent leaves the window
    // alone.
    if (window->windowHandle() != nullptr && window->windowHandle()->startSystemResize(m_edges)) {
        return;
    }
    m_pressedAt = event->globalPosition().toPoint();
    m_startGeometry = window->geometry();
}

void ResizeBorder::mouseMoveEvent(QMouseEvent* event) {
    if (!m_pressedAt || (event->buttons() & Qt::LeftButton) == 0) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    QWidget* window = parentWidget();
    // The distance is measured from the press in global coordinates, because the strip moves with
    // its window and local positions would shift under the pointer.
    window->setGeometry(Resized(m_startGeometry, m_edges,
                                event->globalPosition().toPoint() - *m_pressedAt,
                                window->minimumSize()));
}

void ResizeBorder::mouseReleaseEvent(QMouseEvent* event) {
    m_pressedAt.reset();
    QWidget::mouseReleaseEvent(event);
}

}  // namespace korvel
