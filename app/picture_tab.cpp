/*
 * Turns a left-button press, not its release, into a signal carrying the command number given at
 * construction; other buttons only reach QLabel.
 */
#include "app/picture_tab.h"

#include <QMouseEvent>

namespace korvel {

PictureTab::PictureTab(int command, QWidget* parent) : QLabel(parent), m_command(command) {
    setObjectName(QString("tab_%1").arg(command));
    setCursor(Qt::PointingHandCursor);
}

void PictureTab::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        emit clicked(m_command);
    }
    QLabel::mousePressEvent(event);
}

}  // namespace korvel
