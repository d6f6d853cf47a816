/*
 * Drives the system log window through the sheet that opens it. Lines go into a log built on a
 * constant clock, the sheet is asked for the window, and the tests read back the list rows, the
 * menu item and the geometry. Lines written while the window is open are checked after the event
 * loop has run, so a test processes events between writing and reading.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <thread>

#include "app/pellam_sheet.h"
#include "pages/log_item_delegate.h"
#include "pages/sys_log_window.h"
#include "tests/gui/plain_pages.h"

namespace korvel {
namespace {

// Copies the texts, so a snapshot can still be compared after the window and its list are gone.
QStringList Rows(const CLogListBox* list) {
    QStringList rows;
    for (int i = 0; i < list->count(); ++i) {
        rows << list->item(i)->text();
    }
    return rows;
}

class LogWindow : public ::testing::Test {
protected:
    // The constant clock lets a timestamp formatted late in a test equal one formatted when the
    // window opened. A derived fixture passes a small bound to make the log drop lines.
    explicit LogWindow(std::size_t keptLines = CSysLog::kKeptLines)
        : log([] { return std::time_t{1236063909}; }, keptLines),
          sheet(log, test::PlainPages(), [] {}) {
        // Done by hand before a test can use the menu item or ask for the window.
        sheet.OnInitDialog();
    }

    // May return null, so the tests that keep the pointer can assert on it. It must be fetched
    // again after each Close.
    CSysLogWindow* Open() {
        sheet.OnSystemLog();
        QApplication::processEvents();
        return sheet.LogWindow();
    }
    void Close() {
        sheet.LogWindow()->OnOK();
        // Qt's processEvents does not carry out deferred deletions when no event loop is running,
        // so they are sent explicitly here.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Declared before the sheet that is built on it: members are destroyed in reverse order, so
    // the log outlives the sheet.
    CSysLog log;
    CPellamSheet sheet;
};

TEST_F(LogWindow, ShowsTheHistoryWithTheLastLineSelected) {
    log.WriteLine("DC Input On", CSysLog::kNotice);
    log.WriteLine("Battery A Off", CSysLog::kWarning);
    CSysLogWindow* window = Open();
    ASSERT_NE(window, nullptr);
    const CLogListBox* list = window->List();
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->currentRow(), 1);
    EXPECT_EQ(list->item(1)->data(CLogListBox::kImageIndexRole).toInt(), 1);
    // A row's text has the entry on its own line after a line break, indented by three spaces.
    EXPECT_TRUE(list->item(0)->text().endsWith("\n   DC Input On"));
}

// The log keeps its newest lines (three here): the window shows them under a first row
// counting the earlier ones, and keeps to the bound as lines come while it is open.
class BoundedLogWindow : public LogWindow {
protected:
    BoundedLogWindow() : LogWindow(3) {}
};

TEST_F(BoundedLogWindow, ShowsTheNewestLinesAndCountsTheEarlierOnes) {
    for (int i = 1; i <= 5; ++i) {
        log.WriteLine("line " + std::to_string(i), CSysLog::kNotice);
    }
    EXPECT_EQ(log.History().size(), 3u);
    EXPECT_EQ(log.EarlierLines(), 2u);
    CSysLogWindow* window = Open();
    ASSERT_NE(window, nullptr);
    QStringList rows = Rows(window->List());
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows[0],
              "   2 earlier lines of this run are in the history only (History, or korvel-status "
              "--events)");
    EXPECT_TRUE(rows[1].endsWith("line 3"));
    EXPECT_TRUE(rows[3].endsWith("line 5"));

    // Two more lines push out 3 and 4 while the window is open: the count in the first row goes
    // from 2 to 4, and the list stays at four rows instead of growing to six.
    log.WriteLine("line 6", CSysLog::kNotice);
    log.WriteLine("line 7", CSysLog::kNotice);
    QApplication::processEvents();
    rows = Rows(window->List());
    ASSERT_EQ(rows.size(), 4);
    EXPECT_TRUE(rows[0].startsWith("   4 earlier lines")) << rows[0].toStdString();
    EXPECT_TRUE(rows[1].endsWith("line 5"));
    EXPECT_TRUE(rows[3].endsWith("line 7"));
    EXPECT_EQ(window->List()->currentRow(), 3);
}

TEST_F(LogWindow, MenuItemIsGreyedWhileOpen) {
    QAction* item = sheet.SystemLogAction();
    EXPECT_TRUE(item->isEnabled());
    Open();
    EXPECT_FALSE(item->isEnabled());
    sheet.LogWindow()->reject();  // Escape
    // The item must come back as soon as the window is rejected, before deferred deletions are
    // sent.
    EXPECT_TRUE(item->isEnabled());
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    Open();
    EXPECT_FALSE(item->isEnabled());
    sheet.LogWindow()->CloseButton()->click();
    EXPECT_TRUE(item->isEnabled());
}

TEST_F(LogWindow, ReopeningShowsTheSameHistoryWithoutDuplicates) {
    log.WriteLine("DC Input On", CSysLog::kNotice);
    Open();
    log.WriteLine("Battery A On", CSysLog::kNotice);  // while open
    QApplication::processEvents();
    const QStringList first = Rows(sheet.LogWindow()->List());
    ASSERT_EQ(first.size(), 2);
    Close();

    log.WriteLine("Battery B On", CSysLog::kNotice);  // while closed: history only
    Open();
    const QStringList second = Rows(sheet.LogWindow()->List());
    ASSERT_EQ(second.size(), 3);
    // Whole row texts are compared, so the line that arrived live must look the same when it is
    // rebuilt from the history.
    EXPECT_EQ(second.mid(0, 2), first);
    EXPECT_EQ(sheet.LogWindow()->List()->currentRow(), 2);
}

TEST_F(LogWindow, LinesFromOtherThreadsArriveOnceEach) {
    Open();
    std::thread writer([this] {
        for (int i = 0; i < 50; ++i) {
            log.WriteLine("line " + std::to_string(i), CSysLog::kNotice);
        }
    });
    // Reopening while lines arrive must neither lose nor double any.
    Close();
    // The writer may still be running here, so some lines can come from the history and others as
    // live updates. The final count of 50 catches both a lost and a doubled line.
    Open();
    // Joining before the events are processed ensures that all 50 lines have been written when the
    // last updates are delivered.
    writer.join();
    QApplication::processEvents();
    const QStringList rows = Rows(sheet.LogWindow()->List());
    ASSERT_EQ(rows.size(), 50);
    for (int i = 0; i < 50; ++i) {
        // Checking by index also proves that the lines kept their order.
        EXPECT_TRUE(rows[i].endsWith("line " + QString::number(i))) << rows[i].toStdString();
    }
}

TEST_F(LogWindow, EveryRowIsAtLeastFortyPixelsAndLongTextsGrow) {
    log.WriteLine("DC Input On", CSysLog::kNotice);
    log.WriteLine(std::string(400, 'w') + " " + std::string(300, 'v') +
                      " Battery A Temperature is over 60C and keeps rising",
                  CSysLog::kWarning);
    CSysLogWindow* window = Open();
    // Shown and laid out first, because the row heights depend on the width the list really has.
    window->show();
    QApplication::processEvents();
    const CLogListBox* list = window->List();
    const int shortRow = list->visualItemRect(list->item(0)).height();
    const int longRow = list->visualItemRect(list->item(1)).height();
    EXPECT_GE(shortRow, 40);
    EXPECT_GT(longRow, shortRow);
}

TEST_F(LogWindow, AWrappedEntryKeepsItsDateLineAndItsLastWordAtTheOpeningSize) {
    log.WriteLine("The stored shutdown threshold LowCapacity=2 is below 5%; 5% is used",
                  CSysLog::kWarning);
    // This entry brings its own line break, so its row must allow for that as well as for
    // wrapping.
    log.WriteLine(
        "Battery A capacity is low (9%), the computer will shut down at 5%\n"
        "   Please save your work and connect the DC input",
        CSysLog::kWarning);
    CSysLogWindow* window = Open();
    window->show();
    QApplication::processEvents();
    const CLogListBox* list = window->List();
    // The text is drawn beside the icon column: its row holds it whole, wrapped there.
    const int textWidth =
        list->viewport()->width() - list->IconSize().width() - LogItemDelegate::kIconBoxExtraWidth;
    const QFontMetrics metrics(QApplication::font());
    for (int i = 0; i < list->count(); ++i) {
        const QString text = list->item(i)->text();
        // The rectangle is far taller than any of these texts, so only the width limits the layout
        // and the result is the full wrapped height.
        const int needed = metrics
                               .boundingRect(QRect(0, 0, textWidth, 100000),
                                             Qt::TextWordWrap | Qt::TextExpandTabs, text)
                               .height();
        EXPECT_GE(list->visualItemRect(list->item(i)).height(), needed) << text.toStdString();
    }
}

TEST_F(LogWindow, ClockShowsTheTimeStamp) {
    CSysLogWindow* window = Open();
    // The stamp is compared without surrounding white space.
    EXPECT_EQ(window->Clock()->text(), QString::fromStdString(log.FormatTimestamp()).trimmed());
}

TEST_F(LogWindow, ListStretchesAndCloseButtonFollowsTheCorner) {
    CSysLogWindow* window = Open();
    const QRect list = window->List()->geometry();
    const QRect button = window->CloseButton()->geometry();
    const QRect clock = window->Clock()->geometry();
    // Growing by 40 by 30 must stretch the list by that much, shift the button without resizing it
    // and leave the clock where it was.
    window->resize(window->width() + 40, window->height() + 30);
    EXPECT_EQ(window->List()->geometry(), list.adjusted(0, 0, 40, 30));
    EXPECT_EQ(window->CloseButton()->geometry(), button.translated(40, 30));
    EXPECT_EQ(window->Clock()->geometry(), clock);
    // Integer division makes this 304 by 360 pixels: 1218 / 4 and 2886 / 8, both rounded down.
    EXPECT_EQ(window->minimumSize(), QSize(203 * 6 / 4, 222 * 13 / 8));
}

TEST_F(LogWindow, DraggingItsOwnAreaMovesTheWindow) {
    CSysLogWindow* window = Open();
    window->move(100, 100);
    QApplication::processEvents();
    // Read back instead of assumed to be (100, 100), as the platform may place the window
    // elsewhere.
    const QPoint before = window->pos();
    const QPoint empty(window->width() / 2, window->height() - 8);  // below the list
    // A press that landed on a child widget would not test dragging by the window's own area.
    ASSERT_EQ(window->childAt(empty), nullptr);
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, empty);
    QTest::mouseMove(window, empty + QPoint(40, 30));
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, empty + QPoint(40, 30));
    EXPECT_EQ(window->pos(), before + QPoint(40, 30));
}

}  // namespace
}  // namespace korvel
