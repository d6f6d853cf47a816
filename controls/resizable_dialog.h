#pragma once

#include <QDialog>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <vector>

class QSizeGrip;

#include "controls/resize_border.h"

namespace korvel {

// One anchored control: each of its corners follows a point given in percent of the
// dialog's client size, keeping the pixel margin it had when it was anchored.
struct ControlAnchor {
    QPointer<QWidget> control;
    bool scrollCheck = false;       // list boxes
    bool repaintAfterMove = false;  // text labels
    QPoint topLeftAnchor;           // percent
    QPoint topLeftMargin;           // pixels
    QPoint bottomRightAnchor;
    QPoint bottomRightMargin;
};

// A dialog the user can resize, with a size grip in the bottom-right corner and a resizing
// border on every side and corner, controls that follow its edges, and a minimum size equal
// to its size when it was set up.
class CResizableDialog : public QDialog {
    Q_OBJECT

public:
    static inline const QPoint kSameAsTopLeft{-1, -1};

    explicit CResizableDialog(QWidget* parent = nullptr, Qt::WindowFlags flags = {});

    // `bottomRight` kSameAsTopLeft: the same point as `topLeft`.
    void AnchorControl(QWidget* control, QPoint topLeft, QPoint bottomRight = kSameAsTopLeft);
    // Subclasses call this once their controls stand at their starting places.
    virtual bool OnInitDialog();

    const std::vector<ControlAnchor>& Anchors() const { return m_anchors; }
    QSize MinimumTrackingSize() const { return m_minimumSize; }
    QRect GripRect() const { return m_gripRect; }
    const std::vector<ResizeBorder*>& Borders() const { return m_borders; }

protected:
    void ArrangeControls();
    void resizeEvent(QResizeEvent* event) override;

private:
    void PlaceGrip();

    bool m_showGrip = true;
    bool m_initialised = false;
    QSize m_minimumSize;
    QRect m_gripRect;
    QSizeGrip* m_grip;
    std::vector<ResizeBorder*> m_borders;
    std::vector<ControlAnchor> m_anchors;
};

}  // namespace korvel
