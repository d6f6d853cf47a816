/*
 * Shows the run's log in a list that other threads feed. ShowLog runs OnInitDialog, which prepares
 * the controls, attaches the window to the log and fills the list from the history returned by
 * that same call. From then on AddLine and SelectLastLine only queue work to the window's own
 * thread, where Append adds the line and trims the list. The close button, accept, reject and
 * closeEvent all end in OnOK, which detaches from the log before it hides the window and schedules
 * its deletion.
 */
#include "pages/sys_log_window.h"

#include <QCloseEvent>
#include <QMouseEvent>
#include <QWindow>
#include <algorithm>

#include "controls/dialog_builder.h"
#include "pages/sheet_page.h"
#include "resources/dialog_templates.h"
#include "resources/resource_library.h"

namespace korvel {

namespace {

// The close button's pressed background: the button face, 30 lighter in each channel
// (saturating, so a light face cannot carry into the next channel).
QColor Lighter(QColor face) {
    // A face of 240, 200, 100 gives 255, 230, 130.
    return QColor(std::min(255, face.red() + 30), std::min(255, face.green() + 30),
                  std::min(255, face.blue() + 30));
}

}  // namespace

CSysLogWindow::CSysLogWindow(CSysLog& log, QAction* menuItem)
    : CResizableDialog(nullptr, Qt::Window | Qt::FramelessWindowHint),
      m_log(log),
      m_menuItem(menuItem),
      m_images(QSize(ResourceLibrary::kIconSize, ResourceLibrary::kIconSize)) {
    setWindowTitle("System Log");
    setFont(SheetPage::DialogFont());
    const DialogTemplate* layout = DialogTemplates::Find(DialogTemplates::kSystemLog);
    // The factory makes only the list itself. The casts below are unchecked and rely on the
    // template giving the clock and the close button these classes.
    const DialogBuilder::Controls controls = DialogBuilder::Build(
        *layout, this, [](const ControlTemplate& control, QWidget* parent) -> QWidget* {
            return control.id == kListId ? new CLogListBox(parent) : nullptr;
        });
    m_list = static_cast<CLogListBox*>(controls.at(kListId));
    m_clock = static_cast<CColorLabel*>(controls.at(kClockId));
    m_close = static_cast<CThemedImageButton*>(controls.at(kCloseId));
}

CSysLogWindow::~CSysLogWindow() {
    // Covers a window destroyed without OnOK. After OnOK the flag is false, so a late deletion
    // cannot detach a newer window that has become the log's view meanwhile.
    if (m_attached) {
        m_log.SetView(nullptr);
    }
}

void CSysLogWindow::ShowLog() {
    OnInitDialog();
    show();
    raise();
    activateWindow();
}

bool CSysLogWindow::OnInitDialog() {
    CResizableDialog::OnInitDialog();
    m_clockTimer.setInterval(1000);
    connect(&m_clockTimer, &QTimer::timeout, this, &CSysLogWindow::UpdateClock);
    m_clockTimer.start();
    // The first timeout comes a second later; this call fills the clock at once.
    UpdateClock();

    m_close->SetThemeLibrary(&m_theme);
    m_close->SetIconPictures(239, 238);
    m_close->SetColorSlot(0, Lighter(palette().color(QPalette::Button)), true);
    m_close->SetTooltip("Close system log", true);
    connect(m_close, &QAbstractButton::clicked, this, &CSysLogWindow::OnOK);

    AnchorControl(m_close, {100, 100}, {100, 100});
    AnchorControl(m_list, {0, 0}, {100, 100});

    m_images.AddIcon(kNoticeIcon);
    m_images.AddIcon(kWarningIcon);
    m_images.AddIcon(kErrorIcon);
    m_list->SetImageList(&m_images);

    // Taking the view and the history in one step: every line is either in the history
    // copy or arrives afterwards through AddLine, never both.
    FillFromHistory(m_log.AttachView(this, &m_earlier));
    m_attached = true;
    m_list->SelectLast();
    return true;
}

// Lines written while this runs wait in the event queue and so land below the history. The note
// about earlier lines goes in last, since it is moved to the top of the filled list.
void CSysLogWindow::FillFromHistory(const std::vector<LogEntry>& history) {
    for (const LogEntry& entry : history) {
        m_list->AddLine(QString::fromStdString(entry.line), entry.mark);
    }
    ShowEarlierLines();
}

void CSysLogWindow::Append(const QString& line, int mark) {
    m_list->AddLine(line, mark);
    // The note row does not count as a log line. If the log keeps 500 lines and the note is
    // present, the 501st line makes the count 502; 502 - 1 exceeds 500, so row 1, the oldest line,
    // goes. Without a note row 0 goes, and the note is then created.
    const int first = m_earlierRow != nullptr ? 1 : 0;
    if (static_cast<std::size_t>(m_list->count() - first) > m_log.KeptLines()) {
        // takeItem passes ownership to the caller, so the row must be deleted here.
        delete m_list->takeItem(first);
        ++m_earlier;
        ShowEarlierLines();
    }
}

void CSysLogWindow::ShowEarlierLines() {
    if (m_earlier == 0) {
        return;
    }
    const QString text = QString(
                             "   %1 earlier line%2 of this run %3 in the history only "
                             "(History, or korvel-status --events)")
                             .arg(m_earlier)
                             .arg(m_earlier == 1 ? "" : "s")
                             .arg(m_earlier == 1 ? "is" : "are");
    if (m_earlierRow == nullptr) {
        // AddLine builds the note like any other row, at the bottom; it is then taken out and put
        // back at the top. The pointer stays valid because Append removes rows only from index 1
        // once the note exists.
        m_list->AddLine(text, CSysLog::kNotice);
        m_earlierRow = m_list->takeItem(m_list->count() - 1);
        m_list->insertItem(0, m_earlierRow);
    } else {
        m_earlierRow->setText(text);
    }
}

void CSysLogWindow::UpdateClock() {
    QString stamp = QString::fromStdString(m_log.FormatTimestamp());
    m_clock->setText(stamp.trimmed());
}

void CSysLogWindow::OnOK() {
    // A repeated close request returns here, so the steps below run once.
    if (m_closing) {
        return;
    }
    m_closing = true;
    // No writer may reach this window once it starts going away.
    if (m_attached) {
        m_log.SetView(nullptr);
        m_attached = false;
    }
    m_clockTimer.stop();
    if (m_menuItem != nullptr) {
        m_menuItem->setEnabled(true);
    }
    setResult(QDialog::Accepted);
    hide();
    // Deletion is deferred because the call may come from the close button's own clicked signal,
    // and the button must outlive its delivery.
    deleteLater();
}

void CSysLogWindow::closeEvent(QCloseEvent* event) {
    OnOK();
    event->accept();
}

void CSysLogWindow::AddLine(const std::string& line, int mark) {
    // The text is copied before queuing, as the caller's string may be gone when the call runs.
    // With this window as context, Qt drops calls still pending when it is destroyed.
    QMetaObject::invokeMethod(
        this, [this, text = QString::fromStdString(line), mark] { Append(text, mark); },
        Qt::QueuedConnection);
}

void CSysLogWindow::SelectLastLine() {
    // Queued like AddLine, so a line added just before from the same thread is in the list by
    // then.
    QMetaObject::invokeMethod(
        this, [this] { m_list->SelectLast(); }, Qt::QueuedConnection);
}

void CSysLogWindow::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        CResizableDialog::mousePressEvent(event);
        return;
    }
    // As if the title bar had been pressed: the desktop moves the window.
    if (windowHandle() != nullptr && windowHandle()->startSystemMove()) {
        return;
    }
    // The pointer's offset within the window. With the window at (100, 50), a press at (130, 60)
    // stores (30, 10); moving the pointer to (200, 90) then puts the window at (170, 80).
    m_dragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
}

void CSysLogWindow::mouseMoveEvent(QMouseEvent* event) {
    if (m_dragOffset && (event->buttons() & Qt::LeftButton)) {
        move(event->globalPosition().toPoint() - *m_dragOffset);
        return;
    }
    CResizableDialog::mouseMoveEvent(event);
}

void CSysLogWindow::mouseReleaseEvent(QMouseEvent* event) {
    m_dragOffset.reset();
    CResizableDialog::mouseReleaseEvent(event);
}

}  // namespace korvel
