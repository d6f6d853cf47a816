#pragma once

#include <QImage>
#include <QWidget>

#include "monitor/display_model.h"
#include "monitor/monitor_view.h"

namespace korvel {

// One page of the sheet: a 445 x 280 panel on the page background picture 265. The pages
// that show the module's state take the display model and the module's layout.
class SheetPage : public QWidget {
    Q_OBJECT

public:
    static constexpr int kBackground = 265;
    static constexpr QSize kSize{445, 280};

    SheetPage(int kind, QString title, QWidget* parent = nullptr);

    // The dialog templates' font, which their dialog units are measured in.
    static QFont DialogFont();

    int Kind() const { return m_kind; }
    QString Title() const { return m_title; }

    // The monitor's values; pages without module values ignore them.
    virtual void ApplyDisplay(const DisplayModel& model);
    virtual void ApplyLayout(const SheetLayout& layout);

protected:
    void paintEvent(QPaintEvent* event) override;
    // Enter and Escape never reach a default button or close the sheet.
    void keyPressEvent(QKeyEvent* event) override;

private:
    int m_kind;
    QString m_title;
    QImage m_background;
};

}  // namespace korvel
