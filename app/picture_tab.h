#pragma once

#include <QLabel>

namespace korvel {

// One of the sheet's picture tabs: a picture that reports a click with its command number.
class PictureTab : public QLabel {
    Q_OBJECT

public:
    PictureTab(int command, QWidget* parent);

    int Command() const { return m_command; }

signals:
    void clicked(int command);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    int m_command;
};

}  // namespace korvel
