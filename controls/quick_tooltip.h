#pragma once

#include <QFontMetrics>
#include <QObject>
#include <QString>
#include <QTimer>

namespace korvel {

// The tooltip the skinned controls ask for: shown 100 ms after the pointer comes to rest
// on the control (Qt's own wait is seven times that), and at most 400 pixels wide, with
// long lines broken between words.
class QuickTooltip : public QObject {
    Q_OBJECT

public:
    static constexpr int kDelayMs = 100;
    static constexpr int kMaxWidth = 400;

    // Watches `control` and shows its toolTip() text; owned by the control.
    explicit QuickTooltip(QWidget* control);

    // `text` with its lines broken between words to fit `maxWidth`; a word wider than that
    // stands alone on its line.
    static QString Wrap(const QString& text, const QFontMetrics& metrics, int maxWidth);

    const QTimer& Timer() const { return m_timer; }
    void Show();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_control;
    QTimer m_timer;
};

}  // namespace korvel
