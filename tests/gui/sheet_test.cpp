/*
 * Tests the tabbed sheet, its tray icon and the way calls from the monitor's thread reach it,
 * using bare titled pages in place of the real ones. A tab mask has one bit per kind of page;
 * applying it decides which pages exist and which tabs are shown, and the position of a tab is the
 * position of its page in Pages(). The tests click, close or apply a layout, then compare titles,
 * positions and tab pictures. The tray icon is also tested alone, where the order of SetIcon,
 * Create and Remove matters.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QSignalSpy>
#include <memory>

#include "app/pellam_sheet.h"
#include "app/sheet_views.h"
#include "app/tray_icon.h"
#include "tests/gui/plain_pages.h"

namespace korvel {
namespace {

std::vector<QString> PageTitles(const CPellamSheet& sheet) {
    std::vector<QString> titles;
    for (const SheetPage* page : sheet.Pages()) {
        titles.push_back(page->Title());
    }
    return titles;
}

// The sheet comes last because it is given the log and a callback that counts in latchCleared.
// OnInitDialog runs in the body, once the sheet is fully built.
class Sheet : public ::testing::Test {
protected:
    Sheet() : sheet(log, test::PlainPages(), [this] { ++latchCleared; }) { sheet.OnInitDialog(); }

    CSysLog log;
    int latchCleared = 0;
    CPellamSheet sheet;
};

TEST_F(Sheet, StartsWithStatusLanSettingAndAbout) {
    EXPECT_EQ(PageTitles(sheet), (std::vector<QString>{"STATUS", "LAN", "SETTING", "ABOUT"}));
    // 0x39 is binary 111001: bits 0, 3, 4 and 5, which are STATUS, LAN, SETTING and ABOUT. Bits 1
    // and 2 belong to the battery pages.
    EXPECT_EQ(sheet.TabMask(), 0x39);
    EXPECT_EQ(sheet.CurrentPage(), 0);
    EXPECT_EQ(sheet.windowTitle(), "Korvel Battery Status Monitor V2.2");
    EXPECT_EQ(sheet.size(), QSize(522, 435));
    EXPECT_EQ(sheet.TrayIcon().Tooltip(),
              "Korvel Smart Battery Monitor\nClick to open the monitor");
}

TEST_F(Sheet, PictureTabsStandSeventyOnePixelsApart) {
    sheet.LayoutTabs(0x3F, 0x01);
    const QRect rect = CPellamSheet::kTabRect;
    for (int position = 0; position < kTabKinds; ++position) {
        const QRect tab = sheet.Tab(position)->geometry();
        // With all six bits set, position equals kind. Position 2 starts at left + 4 + 142; tabs
        // 68 wide at steps of 71 leave gaps of 3 pixels.
        EXPECT_EQ(tab.topLeft(), QPoint(rect.left() + 4 + 71 * position, rect.top() + 5))
            << "position " << position;
        EXPECT_EQ(tab.size(), QSize(68, 18));
    }
}

TEST_F(Sheet, LanIsTheSecondTabOfTheStartMaskAndItsClickSwitchesToPageOne) {
    // The second bit set in 0x39 is bit 3, so position 1 holds kind 3.
    EXPECT_EQ(CPellamSheet::KindAt(0x39, 1), 3);
    const QImage lanNormal = ResourceLibrary::Bitmap(293);
    // Both images are brought to one format, because QImage also takes the format into account
    // when comparing.
    EXPECT_EQ(sheet.Tab(1)->pixmap().toImage().convertToFormat(QImage::Format_RGB32), lanNormal);

    sheet.OnTabClicked(1);
    EXPECT_EQ(sheet.CurrentPage(), 1);
    EXPECT_EQ(sheet.Pages()[1]->Title(), "LAN");
    EXPECT_EQ(sheet.SelectedPosition(), 1);
    EXPECT_EQ(sheet.Tab(1)->pixmap().toImage().convertToFormat(QImage::Format_RGB32),
              ResourceLibrary::Bitmap(282));
    EXPECT_EQ(sheet.Tab(0)->pixmap().toImage().convertToFormat(QImage::Format_RGB32),
              ResourceLibrary::Bitmap(295));

    sheet.OnTabClicked(1);  // the selected tab stays selected
    EXPECT_EQ(sheet.SelectedPosition(), 1);
    EXPECT_EQ(sheet.Tab(1)->pixmap().toImage().convertToFormat(QImage::Format_RGB32),
              ResourceLibrary::Bitmap(282));
}

TEST_F(Sheet, IdentificationRebuildsThePagesAndTabs) {
    SheetLayout layout;
    layout.tabMask = 0x35;  // pack B only, no LAN
    // Leaves the first page beforehand, so that the return to page 0 is visibly the work of
    // ApplyLayout.
    sheet.OnTabClicked(2);
    sheet.ApplyLayout(layout);
    EXPECT_EQ(PageTitles(sheet), (std::vector<QString>{"STATUS", "BAT. B", "SETTING", "ABOUT"}));
    EXPECT_EQ(sheet.CurrentPage(), 0);
    EXPECT_EQ(sheet.SelectedPosition(), 0);
    EXPECT_EQ(sheet.TabMask(), 0x35);
    EXPECT_EQ(sheet.Tab(1)->pixmap().toImage().convertToFormat(QImage::Format_RGB32),
              ResourceLibrary::Bitmap(292));
}

TEST_F(Sheet, EveryTabShownHasAPage) {
    SheetLayout layout;
    layout.tabMask = 0x31;  // module type 0 without packs: STATUS, SETTING, ABOUT
    sheet.ApplyLayout(layout);
    ASSERT_EQ(PageTitles(sheet).size(), 3u);
    for (int position = 0; position < 6; ++position) {
        // Three bits are set, so positions 0 to 2 are shown and 3 to 5 hidden. The mask 0x3F
        // afterwards must bring the hidden ones back.
        EXPECT_EQ(sheet.Tab(position)->isHidden(), position >= 3) << "tab " << position;
    }
    layout.tabMask = 0x3F;
    sheet.ApplyLayout(layout);
    EXPECT_FALSE(sheet.Tab(5)->isHidden());
}

TEST_F(Sheet, CloseBoxAndMinimiseOnlyHide) {
    sheet.show();
    ASSERT_TRUE(sheet.isVisible());
    // close() returns false when the window refuses the close event; the sheet hides itself
    // instead.
    EXPECT_FALSE(sheet.close());  // the close box, the window menu and Alt+F4
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(latchCleared, 0);

    sheet.ShowFromTray();
    EXPECT_TRUE(sheet.isVisible());
    sheet.showMinimized();
    QApplication::processEvents();
    EXPECT_FALSE(sheet.isVisible());
    // Closing did not run the callback; showing from the tray and minimising have together run it
    // exactly once.
    EXPECT_EQ(latchCleared, 1);

    sheet.ShowFromTray();  // shown again, not minimised
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_FALSE(sheet.isMinimized());
}

TEST_F(Sheet, ExitClosesTheLogWindowAndAsksToEnd) {
    // The spy counts only signals sent after it was made, so it has to exist before the action is
    // triggered.
    QSignalSpy exits(&sheet, &CPellamSheet::exitRequested);
    sheet.OnSystemLog();
    ASSERT_NE(sheet.LogWindow(), nullptr);
    sheet.ExitAction()->trigger();
    EXPECT_EQ(exits.count(), 1);
    EXPECT_TRUE(sheet.SystemLogAction()->isEnabled());
    EXPECT_FALSE(sheet.TrayIcon().Created());
    // The log window is deleted through a deferred event, which a test without a running event
    // loop has to deliver explicitly. Before this call the window may still exist.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(sheet.LogWindow(), nullptr);
}

TEST_F(Sheet, PopUpShowsTheStatusPage) {
    sheet.OnTabClicked(3);
    sheet.PopUp();
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_EQ(sheet.CurrentPage(), 0);
    EXPECT_EQ(sheet.SelectedPosition(), 0);
}

TEST(TrayIcon, TooltipIsAFormatCutToItsField) {
    CTrayIcon tray;
    tray.SetTooltipText("Capacity < 60%%");
    EXPECT_EQ(tray.Tooltip(), "Capacity < 60%");
    // The limit is 127 characters, counted after formatting: the last text here would come out at
    // 126 if it were cut first and its "%%" turned into "%" afterwards.
    tray.SetTooltipText(QString(200, 'x'));
    EXPECT_EQ(tray.Tooltip().size(), 127);
    tray.SetTooltipText("100%% of " + QString(200, 'y'));
    EXPECT_TRUE(tray.Tooltip().startsWith("100% of y"));
    EXPECT_EQ(tray.Tooltip().size(), 127);
}

TEST(TrayIcon, BalloonsNeedTheIconAndKeepTheirTextsUnformatted) {
    CTrayIcon tray;
    tray.ShowBalloon("title", "text", TrayView::kWarning, 1000);
    EXPECT_TRUE(tray.BalloonText().isEmpty());  // not created yet
    // Create needs an icon first and also refuses while the icon already exists, as the second
    // call further down shows.
    EXPECT_FALSE(tray.Create(nullptr));         // no icon yet
    tray.SetIcon(ResourceLibrary::Icon(103));
    ASSERT_TRUE(tray.Create(nullptr));
    EXPECT_FALSE(tray.Create(nullptr));
    // Title and text are cut to 63 and 255 characters. Unlike the tooltip, the text is no format,
    // so the lone "%" comes through as it is.
    tray.ShowBalloon(QString(100, 't'), "50% " + QString(300, 'b'), TrayView::kWarning, 1000);
    EXPECT_EQ(tray.BalloonTitle().size(), 63);
    EXPECT_EQ(tray.BalloonText().size(), 255);
    EXPECT_TRUE(tray.BalloonText().startsWith("50% b"));
    tray.HideBalloon();
    EXPECT_TRUE(tray.BalloonText().isEmpty());
    tray.Remove();
    EXPECT_FALSE(tray.Created());
    // The text can be set and read while the icon is removed.
    tray.SetTooltipText("kept");
    EXPECT_EQ(tray.Tooltip(), "kept");
}

TEST_F(Sheet, MonitorCallsReachTheSheetOnItsOwnThread) {
    SheetViews views(&sheet);
    // The thread uses views by reference, so it is joined before views goes out of scope. Joining
    // first also makes the next check certain: the calls have returned, yet the mask is still
    // 0x39.
    std::thread monitor([&views] {
        views.SetTrayIcon(208, "Korvel Smart Battery Monitor\nBattery is using\nCapacity > 90%");
        SheetLayout layout;
        layout.tabMask = 0x3F;
        views.ApplyLayout(layout);
    });
    monitor.join();
    EXPECT_EQ(sheet.TabMask(), 0x39);  // nothing applied off the user-interface thread
    // Runs the waiting calls on this thread, which owns the widgets; only now may the tooltip,
    // mask and pages change.
    QApplication::processEvents();
    EXPECT_EQ(sheet.TrayIcon().Tooltip(),
              "Korvel Smart Battery Monitor\nBattery is using\nCapacity > 90%");
    EXPECT_EQ(sheet.TabMask(), 0x3F);
    EXPECT_EQ(sheet.Pages().size(), 6u);
}

}  // namespace
}  // namespace korvel
