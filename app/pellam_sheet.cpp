/*
 * Builds the window and its tray icon and keeps two things in step: the stack of pages and the row
 * of picture tabs. Both are derived from one bit mask of page kinds, walked from the lowest bit
 * up, so a tab's position is also its page's index in the stack. The constructor only adopts the
 * pages; OnInitDialog makes the menu, tray icon and tabs and has to run before the sheet is shown
 * or given a layout. After that ApplyLayout changes the mask, ApplyDisplay passes values to the
 * pages, and user events show, hide or switch. Exit only emits a signal, and the receiver ends the
 * program.
 */
#include "app/pellam_sheet.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QSystemTrayIcon>

#include "platform/debug_trace.h"
#include "resources/dialog_templates.h"
#include "resources/resource_library.h"

namespace korvel {

CPellamSheet::CPellamSheet(CSysLog& log, std::array<SheetPage*, kTabKinds> pages,
                           std::function<void()> clearPopupLatch)
    : QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      m_log(log),
      m_pagesByKind(pages),
      m_clearPopupLatch(std::move(clearPopupLatch)),
      m_background(ResourceLibrary::Bitmap(kBackground)),
      m_tabControl(new QStackedWidget(this)) {
    setWindowTitle(kTitle);
    setWindowIcon(ResourceLibrary::Icon(kAppIcon));
    setFixedSize(kClientSize);
    m_tabControl->setGeometry(QRect(kPageOrigin, SheetPage::kSize));
    // The tab control becomes the parent of all the pages, so those outside the current mask are
    // deleted with it too. The explicit hide keeps Qt from showing them along with their parent.
    for (SheetPage* page : m_pagesByKind) {
        page->setParent(m_tabControl);
        page->hide();
    }
}

// Both windows are made without the sheet as parent, so Qt would not delete them with it. Done
// here, the log window goes while the menu action it was given still exists: the sheet's children
// are destroyed after this body.
CPellamSheet::~CPellamSheet() {
    if (m_logWindow != nullptr) {
        delete m_logWindow.data();
    }
    if (m_historyWindow != nullptr) {
        delete m_historyWindow.data();
    }
}

void CPellamSheet::OnInitDialog() {
    // The tray menu "Monitor": "System Log", "History" and "Exit".
    const MenuTemplate& menu = DialogTemplates::TrayMenu();
    m_trayMenu = new QMenu(menu.popupTitle, this);
    for (const MenuItemTemplate& item : menu.items) {
        QAction* action = m_trayMenu->addAction(item.text);
        action->setData(item.id);
        if (item.id == DialogTemplates::kCommandSystemLog) {
            m_systemLogAction = action;
            connect(action, &QAction::triggered, this, &CPellamSheet::OnSystemLog);
        } else if (item.id == DialogTemplates::kCommandHistory) {
            m_historyAction = action;
            connect(action, &QAction::triggered, this, &CPellamSheet::OnHistory);
        } else if (item.id == DialogTemplates::kCommandExit) {
            m_exitAction = action;
            connect(action, &QAction::triggered, this, &CPellamSheet::OnExit);
        }
    }

    m_trayIcon.SetIcon(ResourceLibrary::Icon(kAppIcon));
    m_trayIcon.SetTooltipText(AlarmRules::kStartTooltip);
    m_trayIcon.Create(m_trayMenu);
    if (QSystemTrayIcon* icon = m_trayIcon.PlatformIcon()) {
        connect(icon, &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) { OnTrayActivated(reason); });
    }

    // One tab for each possible position, not for each kind: LayoutTabs gives them their pictures
    // and hides the spare ones. The command carries the position, so 2003 comes back as position
    // 3.
    for (int position = 0; position < kTabKinds; ++position) {
        auto* tab = new PictureTab(kFirstTabCommand + position, this);
        tab->hide();
        connect(tab, &PictureTab::clicked, this,
                [this](int command) { OnTabClicked(command - kFirstTabCommand); });
        m_tabs[static_cast<std::size_t>(position)] = tab;
    }
    SetPages(kStartMask);
    LayoutTabs(kStartMask, TabBit(TabKind::kStatus));
}

// Counts only the set bits. With mask 0x39 (bits 0, 3, 4 and 5), position 1 passes bit 0, skips
// the clear bits 1 and 2 and returns kind 3. A negative position, or one past the last set bit,
// gives -1.
int CPellamSheet::KindAt(int mask, int position) {
    int seen = 0;
    for (int kind = 0; kind < kTabKinds; ++kind) {
        if ((mask & (1 << kind)) != 0 && seen++ == position) {
            return kind;
        }
    }
    return -1;
}

// Places the tabs from x 45, y 36, which is the corner of kTabRect plus the offsets. It sets
// pictures and the selected position only; the page shown is up to SetPages or OnTabClicked.
void CPellamSheet::LayoutTabs(int mask, int selectionMask) {
    m_tabMask = mask;
    int x = kTabRect.left() + 4;
    const int y = kTabRect.top() + 5;
    int position = 0;
    for (int kind = 0; kind < kTabKinds; ++kind) {
        if ((mask & (1 << kind)) == 0) {
            continue;
        }
        const TabPictures& look = kTabPictures[static_cast<std::size_t>(kind)];
        int picture = look.normalPicture;
        if ((selectionMask & (1 << kind)) != 0) {
            picture = look.selectedPicture;
            // Kept as a position, not a kind: with mask 0x39, selecting bit 3 stores 1.
            m_selectedPosition = position;
        }
        const QImage image = ResourceLibrary::Bitmap(picture);
        if (position != 0) {
            x += image.width() + kTabSpacing;
        }
        PictureTab* tab = m_tabs[static_cast<std::size_t>(position)];
        tab->setGeometry(x, y, image.width(), image.height());
        tab->setPixmap(QPixmap::fromImage(image));
        tab->setToolTip(kTabPageNames[static_cast<std::size_t>(kind)]);
        tab->show();
        ++position;
    }
    // A smaller mask than the last leaves tabs with no page behind them.
    for (; position < kTabKinds; ++position) {
        m_tabs[static_cast<std::size_t>(position)]->hide();
    }
    DebugTrace::Emit("sheet: tabs " + QString::number(mask, 16).toStdString());
}

void CPellamSheet::OnTabClicked(int position) {
    // Read before m_selectedPosition changes, to give the old tab its normal picture back. A click
    // on the tab already selected sets the normal picture and then the selected one again, so it
    // ends unchanged.
    const int current = KindAt(m_tabMask, m_selectedPosition);
    const int kind = KindAt(m_tabMask, position);
    if (kind < 0) {
        return;
    }
    if (current >= 0) {
        m_tabs[static_cast<std::size_t>(m_selectedPosition)]->setPixmap(
            QPixmap::fromImage(ResourceLibrary::Bitmap(
                kTabPictures[static_cast<std::size_t>(current)].normalPicture)));
    }
    m_selectedPosition = position;
    m_tabs[static_cast<std::size_t>(position)]->setPixmap(QPixmap::fromImage(
        ResourceLibrary::Bitmap(kTabPictures[static_cast<std::size_t>(kind)].selectedPicture)));
    // Position and stack index agree only while SetPages and LayoutTabs were last given the same
    // mask.
    m_tabControl->setCurrentIndex(position);
}

void CPellamSheet::SetPages(int mask) {
    // Takes index 0 each time because the rest move down. removeWidget does not delete the page or
    // change its parent, so it can be added again later; it only has to be hidden.
    while (m_tabControl->count() > 0) {
        QWidget* page = m_tabControl->widget(0);
        m_tabControl->removeWidget(page);
        page->hide();
    }
    for (int kind = 0; kind < kTabKinds; ++kind) {
        if ((mask & (1 << kind)) != 0) {
            m_tabControl->addWidget(m_pagesByKind[static_cast<std::size_t>(kind)]);
        }
    }
    m_tabControl->setCurrentIndex(0);
}

std::vector<SheetPage*> CPellamSheet::Pages() const {
    std::vector<SheetPage*> pages;
    for (int i = 0; i < m_tabControl->count(); ++i) {
        // The cast holds because SetPages alone fills the stack, and only from m_pagesByKind.
        pages.push_back(static_cast<SheetPage*>(m_tabControl->widget(i)));
    }
    return pages;
}

void CPellamSheet::ApplyLayout(const SheetLayout& layout) {
    SetPages(layout.tabMask);
    // Pages outside the new mask get the layout too, so they are not behind when a later mask
    // brings them in.
    for (SheetPage* page : m_pagesByKind) {
        page->ApplyLayout(layout);
    }
    // Selects kind 0, STATUS, to match the index 0 that SetPages has just made current.
    LayoutTabs(layout.tabMask, 0x01);
}

void CPellamSheet::ApplyDisplay(const DisplayModel& model) {
    // Hidden pages are updated as well, so switching tabs needs no new model.
    for (SheetPage* page : m_pagesByKind) {
        page->ApplyDisplay(model);
    }
}

void CPellamSheet::ShowFromTray() {
    DebugTrace::Emit("sheet: to the front");
    // A plain show() would leave a minimised window minimised. Unlike PopUp, this keeps the
    // window's place and the page the user had open.
    if (isMinimized()) {
        showNormal();
    } else {
        show();
    }
    raise();
    activateWindow();
}

void CPellamSheet::PopUp() {
    showNormal();
    if (const QScreen* screen = this->screen()) {
        const QRect area = screen->availableGeometry();
        // Centres the window with its frame, not just the client area. On an available area of
        // 1920 by 1080 at the origin the centre is (959, 539); a frame of 530 by 465 then goes to
        // (694, 307).
        move(area.center() - QPoint(frameGeometry().width() / 2, frameGeometry().height() / 2));
    }
    raise();
    activateWindow();
    OnTabClicked(0);
}

void CPellamSheet::HideToTray() {
    hide();
    // The callback may be empty, and calling an empty std::function throws.
    if (m_clearPopupLatch) {
        m_clearPopupLatch();
    }
}

// One click shows, a double click hides. Where the platform reports a double click's first click
// as a Trigger too, the window is shown and then hidden, so it still ends hidden.
void CPellamSheet::OnTrayActivated(int reason) {
    switch (reason) {
        case QSystemTrayIcon::Trigger:
            ShowFromTray();
            break;
        case QSystemTrayIcon::DoubleClick:
            HideToTray();
            break;
        default:
            break;  // the context menu opens by itself
    }
}

void CPellamSheet::OnSystemLog() {
    // The QPointer turns null when the window is deleted, and only then can a new one be made.
    if (m_logWindow != nullptr) {
        return;
    }
    m_systemLogAction->setEnabled(false);
    m_logWindow = new CSysLogWindow(m_log, m_systemLogAction);
    m_logWindow->ShowLog();
}

void CPellamSheet::SetHistoryFile(std::filesystem::path file) {
    m_historyFile = std::move(file);
    if (m_historyWindow != nullptr) {
        m_historyWindow->SetDatabase(m_historyFile);
    }
}

void CPellamSheet::OnHistory() {
    if (m_historyWindow == nullptr) {
        m_historyWindow = new CHistoryWindow(m_historyFile);
        // Closing deletes the window and so clears the QPointer; the next OnHistory builds a new
        // one on the path held then.
        m_historyWindow->setAttribute(Qt::WA_DeleteOnClose);
        // Centred where the sheet is, not in the screen's corner, and never off the screen:
        // placed once shown, when the frame around it is known.
        m_historyWindow->show();
        m_historyWindow->PlaceOver(frameGeometry());
    } else {
        // A window already open is read afresh, and keeps its place on the screen.
        m_historyWindow->Reload();
    }
    m_historyWindow->show();
    m_historyWindow->raise();
    m_historyWindow->activateWindow();
}

// Puts the separate windows away first, then the tray icon and the sheet, and signals last, so
// nothing is left on screen while the receiver shuts down. The sheet is hidden, not closed, since
// closeEvent ignores a close.
void CPellamSheet::OnExit() {
    if (m_logWindow != nullptr) {
        m_logWindow->OnOK();
    }
    if (m_historyWindow != nullptr) {
        m_historyWindow->close();
    }
    m_trayIcon.Remove();
    hide();
    emit exitRequested();
}

void CPellamSheet::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawImage(QPoint(0, 0), m_background);
}

void CPellamSheet::closeEvent(QCloseEvent* event) {
    // The close box, the window menu's Close and Alt+F4 only put the window away.
    event->ignore();
    hide();
}

void CPellamSheet::changeEvent(QEvent* event) {
    // The flag allows one queued hide at a time, however many state changes arrive before it runs.
    if (event->type() == QEvent::WindowStateChange && isMinimized() && !m_hidingMinimised) {
        // Minimising hides the window to the tray, restored for its next showing. The hide
        // waits until the minimise itself has finished.
        m_hidingMinimised = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_hidingMinimised = false;
                HideToTray();
                // This changes the state again, but the window is no longer minimised then, so the
                // test above fails and no second hide is queued.
                setWindowState(windowState() & ~Qt::WindowMinimized);
            },
            Qt::QueuedConnection);
    }
    QWidget::changeEvent(event);
}

void CPellamSheet::contextMenuEvent(QContextMenuEvent* event) {
    // Desktops without a notification area still reach "System Log", "History" and "Exit".
    m_trayMenu->exec(event->globalPos());
}

void CPellamSheet::keyPressEvent(QKeyEvent* event) {
    // Escape and Enter are swallowed here and go no further. A focused child that handles the key
    // itself has had it first.
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Return ||
        event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace korvel
