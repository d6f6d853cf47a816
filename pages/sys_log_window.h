#pragma once

#include <QAction>
#include <QPoint>
#include <QPointer>
#include <QTimer>

#include "controls/color_label.h"
#include "controls/image_list.h"
#include "controls/resizable_dialog.h"
#include "controls/theme_library.h"
#include "controls/themed_image_button.h"
#include "monitor/control_ids.h"
#include "monitor/sys_log.h"
#include "pages/log_list_box.h"

namespace korvel {

// The system log window: captionless and resizable, a clock that ticks every second, and
// the run's log lines newest at the bottom, as many as the log keeps; a first row says how
// many earlier ones only the history holds. It is made when the tray menu's "System Log"
// opens it and deleted when it closes; the history stays with the log.
//
// Lines are written from the monitor and alarm threads: the window takes them as the log's
// view and moves each one to the user-interface thread.
class CSysLogWindow : public CResizableDialog, public LogView {
    Q_OBJECT

public:
    static constexpr int kListId = control::system_log::kList;
    static constexpr int kClockId = control::system_log::kClock;
    static constexpr int kCloseId = 1;
    static constexpr int kNoticeIcon = 245;
    static constexpr int kWarningIcon = 240;
    static constexpr int kErrorIcon = 241;

    // `menuItem`: the tray menu's "System Log", enabled again when the window closes.
    CSysLogWindow(CSysLog& log, QAction* menuItem);
    ~CSysLogWindow() override;

    // Builds the window and shows it.
    void ShowLog();
    bool OnInitDialog() override;
    void OnOK();
    void UpdateClock();

    // LogView, from any thread.
    void AddLine(const std::string& line, int mark) override;
    void SelectLastLine() override;

    CLogListBox* List() const { return m_list; }
    CColorLabel* Clock() const { return m_clock; }
    CThemedImageButton* CloseButton() const { return m_close; }

public slots:
    void accept() override { OnOK(); }
    void reject() override { OnOK(); }

protected:
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void FillFromHistory(const std::vector<LogEntry>& history);
    // User-interface thread: a line into the list, the oldest out past the log's bound.
    void Append(const QString& line, int mark);
    void ShowEarlierLines();

    CSysLog& m_log;
    QPointer<QAction> m_menuItem;
    CThemeLibrary m_theme;
    ImageList m_images;
    CLogListBox* m_list = nullptr;
    CColorLabel* m_clock = nullptr;
    CThemedImageButton* m_close = nullptr;
    QTimer m_clockTimer;
    bool m_attached = false;
    bool m_closing = false;
    std::size_t m_earlier = 0;                // the run's lines no longer in the list
    QListWidgetItem* m_earlierRow = nullptr;  // the list's first row, while there are some
    // Dragging the window by its own area where the desktop cannot move it for us.
    std::optional<QPoint> m_dragOffset;
};

}  // namespace korvel
