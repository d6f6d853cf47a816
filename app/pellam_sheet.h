#pragma once

#include <QAction>
#include <QImage>
#include <QMenu>
#include <QPointer>
#include <QStackedWidget>
#include <QWidget>
#include <array>
#include <filesystem>
#include <functional>
#include <vector>

#include "app/picture_tab.h"
#include "app/tray_icon.h"
#include "monitor/alarm_rules.h"
#include "monitor/display_model.h"
#include "monitor/monitor_view.h"
#include "monitor/pellam_dlg.h"
#include "monitor/product.h"
#include "monitor/sys_log.h"
#include "pages/history_window.h"
#include "pages/sheet_page.h"
#include "pages/sys_log_window.h"

namespace korvel {

// The program's window: the pages on a painted background, switched by picture tabs, and
// the tray icon with its menu. Closing or minimising only hides it; the tray menu's Exit
// ends the program.
class CPellamSheet : public QWidget {
    Q_OBJECT

public:
    static constexpr const char* kTitle = kAppTitle;
    static constexpr int kBackground = 274;
    static constexpr QSize kClientSize{522, 435};
    static constexpr int kAppIcon = 103;
    static constexpr int kFirstTabCommand = 2000;
    static constexpr int kTabSpacing = 3;
    static constexpr int kStartMask = TabBit(TabKind::kStatus) | TabBit(TabKind::kLan) |
                                      TabBit(TabKind::kSetting) | TabBit(TabKind::kAbout);

    // The hidden tab control's place: where the standard tab strip was, moved 30 right and
    // 20 down. The picture tabs start 4 right and 5 down of it.
    static constexpr QRect kTabRect{41, 31, 449, 311};
    static constexpr QPoint kPageOrigin{43, 58};

    // The pictures of each kind's tab, in TabKind order (STATUS, BAT. A, BAT. B, LAN,
    // SETTING, ABOUT).
    struct TabPictures {
        int selectedPicture;
        int normalPicture;
    };
    static constexpr std::array<TabPictures, kTabKinds> kTabPictures{{
        {284, 295},
        {281, 291},
        {296, 292},
        {282, 293},
        {285, 294},
        {280, 290},
    }};

    // `pages`: the six pages by kind, owned by the sheet from here on. `clearPopupLatch`
    // tells the alarm rules that the user put the window away.
    CPellamSheet(CSysLog& log, std::array<SheetPage*, kTabKinds> pages,
                 std::function<void()> clearPopupLatch);
    ~CPellamSheet() override;

    // Tray icon, menu, picture tabs and the starting pages (STATUS, LAN, SETTING, ABOUT).
    void OnInitDialog();
    void LayoutTabs(int mask, int selectionMask);
    void OnTabClicked(int position);

    // From the monitor, on this thread.
    void ApplyLayout(const SheetLayout& layout);
    void ApplyDisplay(const DisplayModel& model);

    // A click on the tray icon, or a second start of the program.
    void ShowFromTray();
    // The alarm rules' pop-up: shown normally, centred, in front, on the STATUS page.
    void PopUp();
    void HideToTray();
    void OnSystemLog();
    // The History window, on the monitor's database; made once, then brought to the front.
    void OnHistory();
    // Where the history is read from; an empty path when none is kept. A window already
    // open reads the new one.
    void SetHistoryFile(std::filesystem::path file);
    void OnExit();

    CTrayIcon& TrayIcon() { return m_trayIcon; }
    QMenu* TrayMenu() const { return m_trayMenu; }
    QAction* SystemLogAction() const { return m_systemLogAction; }
    QAction* ExitAction() const { return m_exitAction; }
    CSysLogWindow* LogWindow() const { return m_logWindow; }
    CHistoryWindow* HistoryWindow() const { return m_historyWindow; }
    QAction* HistoryAction() const { return m_historyAction; }
    int TabMask() const { return m_tabMask; }
    int SelectedPosition() const { return m_selectedPosition; }
    PictureTab* Tab(int position) const { return m_tabs.at(static_cast<std::size_t>(position)); }
    // The kind shown at a position: the (position + 1)-th set bit of the mask.
    static int KindAt(int mask, int position);
    // The pages in tab order, and the one shown.
    std::vector<SheetPage*> Pages() const;
    int CurrentPage() const { return m_tabControl->currentIndex(); }

signals:
    // Exit from the tray menu: the program ends, without any power-off.
    void exitRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void SetPages(int mask);
    void OnTrayActivated(int reason);

    CSysLog& m_log;
    std::array<SheetPage*, kTabKinds> m_pagesByKind;
    std::function<void()> m_clearPopupLatch;
    QImage m_background;
    QStackedWidget* m_tabControl;
    std::array<PictureTab*, kTabKinds> m_tabs{};
    int m_tabMask = 0;
    int m_selectedPosition = 0;
    QMenu* m_trayMenu = nullptr;
    QAction* m_systemLogAction = nullptr;
    QAction* m_historyAction = nullptr;
    QAction* m_exitAction = nullptr;
    CTrayIcon m_trayIcon;
    QPointer<CSysLogWindow> m_logWindow;
    QPointer<CHistoryWindow> m_historyWindow;
    std::filesystem::path m_historyFile;
    bool m_hidingMinimised = false;
};

}  // namespace korvel
