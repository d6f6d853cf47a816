/*
 * Shows a control's toolTip() text sooner than Qt would, by filtering the control's events.
 * Entering starts a single-shot timer that ends in Show; leaving or pressing a mouse button stops
 * it and hides the tip. The text is read only when shown, so later changes to it are picked up.
 */
#include "controls/quick_tooltip.h"

#include <QCursor>
#include <QEvent>
#include <QStringList>
#include <QToolTip>
#include <QWidget>

namespace korvel {

QuickTooltip::QuickTooltip(QWidget* control) : QObject(control), m_control(control) {
    m_timer.setSingleShot(true);
    m_timer.setInterval(kDelayMs);
    connect(&m_timer, &QTimer::timeout, this, &QuickTooltip::Show);
    control->installEventFilter(this);
}

QString QuickTooltip::Wrap(const QString& text, const QFontMetrics& metrics, int maxWidth) {
    QStringList lines;
    for (const QString& paragraph : text.split('\n')) {
        QString line;
        for (const QString& word : paragraph.split(' ')) {
            const QString longer = line.isEmpty() ? word : line + ' ' + word;
            // The first word of a line is taken whatever its width, so no empty line precedes an
            // overlong word.
            if (!line.isEmpty() && metrics.horizontalAdvance(longer) > maxWidth) {
                lines.push_back(line);
                line = word;
            } else {
                line = longer;
            }
        }
        lines.push_back(line);
    }
    return lines.join('\n');
}

void QuickTooltip::Show() {
    const QString text = m_control->toolTip();
    // The text may have been cleared, or the pointer may have left, since the request was made.
    if (text.isEmpty() || !m_control->underMouse()) {
        return;
    }
    QToolTip::showText(QCursor::pos(), Wrap(text, QFontMetrics(QToolTip::font()), kMaxWidth),
                       m_control);
}

bool QuickTooltip::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_control) {
        return false;
    }
    switch (event->type()) {
        case QEvent::Enter:
            m_timer.start();
            break;
        case QEvent::Leave:
        case QEvent::MouseButtonPress:
            m_timer.stop();
            QToolTip::hideText();
            break;
        case QEvent::ToolTip:
            // Qt's own, later request: the text is already shown, wrapped.
            Show();
            // Returning true keeps the event from the control, which would otherwise show the text
            // unwrapped.
            return true;
        default:
            break;
    }
    return false;
}

}  // namespace korvel
