/*
 * Keeps child controls in place while a dialog changes size. AnchorControl records each control's
 * pixel distance from two percentage points of the current client size, and every resize event
 * works the corners back out from those records. It must therefore be called while the dialog and
 * the control have their starting geometry. The size grip and the eight border strips are placed
 * anew on each pass too.
 */
#include "controls/resizable_dialog.h"

#include <QAbstractScrollArea>
#include <QLabel>
#include <QListWidget>
#include <QResizeEvent>
#include <QScrollBar>
#include <QSizeGrip>
#include <QStyle>

namespace korvel {

CResizableDialog::CResizableDialog(QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags), m_grip(new QSizeGrip(this)) {
    const int extent = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    m_grip->resize(extent, extent);
    for (const Qt::Edges edges :
         {Qt::Edges(Qt::LeftEdge), Qt::Edges(Qt::RightEdge), Qt::Edges(Qt::TopEdge),
          Qt::Edges(Qt::BottomEdge), Qt::TopEdge | Qt::LeftEdge, Qt::TopEdge | Qt::RightEdge,
          Qt::BottomEdge | Qt::LeftEdge, Qt::BottomEdge | Qt::RightEdge}) {
        m_borders.push_back(new ResizeBorder(edges, this));
    }
}

void CResizableDialog::AnchorControl(QWidget* control, QPoint topLeft, QPoint bottomRight) {
    if (bottomRight == kSameAsTopLeft) {
        bottomRight = topLeft;
    }
    ControlAnchor anchor;
    anchor.control = control;
    anchor.scrollCheck = qobject_cast<QListWidget*>(control) != nullptr;
    anchor.repaintAfterMove = qobject_cast<QLabel*>(control) != nullptr;
    const int w = width();
    const int h = height();
    const QRect r = control->geometry();
    // Integer percent of the client size, truncated toward zero, as the margins were taken.
    anchor.topLeftAnchor = topLeft;
    // A control whose right edge is at 290 in a 300 pixel wide dialog, anchored at 100 percent,
    // gets the margin -10; at a width of 500 its right edge moves to 490. ArrangeControls must
    // round the same way, or controls would shift at an unchanged size.
    anchor.topLeftMargin = {r.left() - w * topLeft.x() / 100, r.top() - h * topLeft.y() / 100};
    anchor.bottomRightAnchor = bottomRight;
    anchor.bottomRightMargin = {r.left() + r.width() - w * bottomRight.x() / 100,
                                r.top() + r.height() - h * bottomRight.y() / 100};
    m_anchors.push_back(anchor);
}

bool CResizableDialog::OnInitDialog() {
    PlaceGrip();
    // The size at this moment becomes the lower limit, so the dialog must already have its
    // starting size.
    m_minimumSize = size();
    setMinimumSize(m_minimumSize);
    m_initialised = true;
    return true;
}

void CResizableDialog::PlaceGrip() {
    const QSize grip = m_grip->size();
    m_gripRect = QRect(QPoint(width() - grip.width(), height() - grip.height()), grip);
    m_grip->move(m_gripRect.topLeft());
    m_grip->setVisible(m_showGrip && !isMaximized());
    for (ResizeBorder* border : m_borders) {
        border->Place();
        border->setVisible(!isMaximized());
    }
    // Each border strip raises itself in Place, so the grip goes last to stay above the
    // bottom-right corner strip.
    m_grip->raise();
}

void CResizableDialog::ArrangeControls() {
    PlaceGrip();
    const int w = width();
    const int h = height();
    for (ControlAnchor& a : m_anchors) {
        // The QPointer turns null when a control is destroyed, and its record is then skipped.
        if (a.control == nullptr) {
            continue;
        }
        const int left = a.topLeftMargin.x() + w * a.topLeftAnchor.x() / 100;
        const int top = a.topLeftMargin.y() + h * a.topLeftAnchor.y() / 100;
        const int right = a.bottomRightMargin.x() + w * a.bottomRightAnchor.x() / 100;
        const int bottom = a.bottomRightMargin.y() + h * a.bottomRightAnchor.y() / 100;
        const QRect target(left, top, right - left, bottom - top);
        const QRect current = a.control->geometry();
        if (target == current) {
            continue;
        }
        if (a.scrollCheck) {
            // A list scrolled sideways past what the new width still hides must repaint.
            const QScrollBar* bar =
                static_cast<QAbstractScrollArea*>(a.control.data())->horizontalScrollBar();
            // With a scroll maximum of 50 and a value of 40, a list growing by 20 pixels repaints,
            // since 40 is above 30.
            a.repaintAfterMove = bar->maximum() > 0 &&
                                 bar->value() > bar->maximum() - (target.width() - current.width());
        }
        a.control->setGeometry(target);
    }
    // Repainting waits until all controls have moved, so labels are drawn at the final layout.
    for (const ControlAnchor& a : m_anchors) {
        if (a.control != nullptr && a.repaintAfterMove) {
            a.control->repaint();
        }
    }
}

void CResizableDialog::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    if (!m_anchors.empty()) {
        ArrangeControls();
    } else {
        PlaceGrip();
    }
}

}  // namespace korvel
