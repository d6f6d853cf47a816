/*
 * Gives the pages a common base: fixed size, dialog font, painted background and key handling,
 * with empty display and layout hooks for a page to override as needed.
 */
#include "pages/sheet_page.h"

#include <QKeyEvent>
#include <QPainter>

#include "resources/resource_library.h"

namespace korvel {

SheetPage::SheetPage(int kind, QString title, QWidget* parent)
    : QWidget(parent),
      m_kind(kind),
      m_title(std::move(title)),
      m_background(ResourceLibrary::Bitmap(kBackground)) {
    setFixedSize(kSize);
    setObjectName(m_title);
    setFont(DialogFont());
}

QFont SheetPage::DialogFont() {
    // The templates' font, "MS Shell Dlg" 8: Arial's metrics at 8 points.
    QFont font("Arial");
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(8);
    return font;
}

void SheetPage::ApplyDisplay(const DisplayModel&) {}

void SheetPage::ApplyLayout(const SheetLayout&) {}

void SheetPage::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawImage(QPoint(0, 0), m_background);
}

// Return, Enter and Escape are accepted and dropped here; left unaccepted they would pass to the
// parent widget, where a QDialog could take them as a button press or a cancel.
void SheetPage::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Escape:
            event->accept();
            return;
        default:
            QWidget::keyPressEvent(event);
    }
}

}  // namespace korvel
