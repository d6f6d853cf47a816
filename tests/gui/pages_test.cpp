/*
 * Builds the pages directly, with no monitor or port behind them, feeds them SheetLayout and
 * DisplayModel values, and reads text, colours, pictures and visibility back from their controls.
 * Each test makes its own pages, so no state passes from one to the next. Tests that apply a model
 * usually look at the fresh page first, because several rules concern what an apply must leave as
 * it was. Two tests lean on their surroundings as well: one reads the LICENSE file in the source
 * tree, and one measures text in the fonts that are installed.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QFontInfo>
#include <QLabel>
#include <algorithm>
#include <memory>
#include <vector>

#include "monitor/control_ids.h"
#include "pages/battery_a_page.h"
#include "pages/battery_b_page.h"
#include "pages/info_page.h"
#include "pages/lan_setting_page.h"
#include "pages/setting_page.h"
#include "pages/status_page.h"

namespace korvel {
namespace {

namespace about = control::about;
namespace battery = control::battery;
namespace status = control::status;

// The same RGB values go into the model as Rgb in the battery test, so one constant serves both
// for a page's starting colour and for a colour it was given.
const QColor kWarning(255, 100, 100);
const QColor kValue(64, 0, 128);

// Compares what is painted, not a picture number. QImage equality covers size as well as pixels,
// so two buttons can only match when they are equally large.
QImage Picture(CImageButton* button) {
    return button->grab().toImage();
}

TEST(StatusPage, FreshPageShowsOnlyTheDcAndTotalTimeBlocks) {
    CStatusPage page;
    for (const auto& group : CStatusPage::kBatteryGroups) {
        for (int id : group) {
            EXPECT_TRUE(page.Control(id)->isHidden()) << id;
        }
    }
    for (int id : {status::kDcHeading, status::kDcCaption, status::kDcYes, status::kDcYesLabel,
                   status::kDcNo, status::kDcNoLabel, status::kTotalHeading, status::kTotalTime}) {
        EXPECT_FALSE(page.Control(id)->isHidden()) << id;
    }
    // Stands in the total time field until a model brings a value; the indicator test below
    // replaces it with "123 min.".
    EXPECT_EQ(page.Label(status::kTotalTime)->text(), "A Time + B Time");
    EXPECT_EQ(page.Indicator(status::kDcYes)->size(), QSize(22, 22));
    EXPECT_EQ(page.Indicator(status::kPacks[0].badge)->size(), QSize(75, 75));
    EXPECT_TRUE(page.Indicator(status::kDcYes)->toolTip().isEmpty());
    EXPECT_EQ(page.Label(status::kDcCaption)->ForeColor(), QColor(76, 1, 130));
    EXPECT_EQ(page.Label(status::kDcHeading)->BackColor(), QColor(76, 1, 130));
}

TEST(StatusPage, BatteryBlockShowsAloneAndStays) {
    CStatusPage page;
    SheetLayout layout;
    // Only the second group is asked for, which shows that it does not depend on the first one
    // being visible.
    layout.showBatteryGroup = {false, true};
    page.ApplyLayout(layout);
    for (int id : CStatusPage::kBatteryGroups[1]) {
        EXPECT_FALSE(page.Control(id)->isHidden()) << id;
    }
    for (int id : CStatusPage::kBatteryGroups[0]) {
        EXPECT_TRUE(page.Control(id)->isHidden()) << id;
    }
    // Both flags are now false, which would hide the block if they were applied as plain
    // visibility. ApplyLayout must act on true only.
    layout.showBatteryGroup = {false, false};
    page.ApplyLayout(layout);  // nothing hides a block again
    EXPECT_FALSE(page.Control(status::kPacks[1].heading)->isHidden());
}

TEST(StatusPage, IndicatorsFollowTheModelWithTheirTooltips) {
    CStatusPage page;
    // Taken before any model is applied, as the reference for unlit. It is compared with both DC
    // indicators, so they have to look alike when unlit.
    const QImage unlit = Picture(page.Indicator(status::kDcYes));
    DisplayModel model;
    model.status.indicators[status::kDcYes] = {
        .picture = 275, .tooltip = "DC Power is connected", .tooltipActive = true};
    // The tooltip has text but is not active, so the page must show an empty one. Text alone must
    // never be enough.
    model.status.indicators[status::kDcNo] = {
        .picture = 142, .tooltip = "DC Power is not connected", .tooltipActive = false};
    model.status.indicators[status::kPacks[1].badge] = {
        .picture = 278, .tooltip = "Battery B on", .tooltipActive = true};
    model.status.totalTime = "123 min.";
    page.ApplyDisplay(model);
    EXPECT_NE(Picture(page.Indicator(status::kDcYes)), unlit);
    EXPECT_EQ(Picture(page.Indicator(status::kDcNo)), unlit);
    EXPECT_EQ(page.Indicator(status::kDcYes)->toolTip(), "DC Power is connected");
    EXPECT_TRUE(page.Indicator(status::kDcNo)->toolTip().isEmpty());
    EXPECT_EQ(page.Indicator(status::kPacks[1].badge)->toolTip(), "Battery B on");
    EXPECT_EQ(page.Label(status::kTotalTime)->text(), "123 min.");

    // The same model goes in again with one entry changed. Picture and tooltip both have to go
    // back, so an indicator may not keep anything from an earlier apply.
    model.status.indicators[status::kDcYes] = {
        .picture = 142, .tooltip = "DC Power is connected", .tooltipActive = false};
    page.ApplyDisplay(model);
    EXPECT_EQ(Picture(page.Indicator(status::kDcYes)), unlit);
    EXPECT_TRUE(page.Indicator(status::kDcYes)->toolTip().isEmpty());
}

TEST(BatteryPages, FreshPagesShowNoneEverywhere) {
    CBatteryAPage a;
    CBatteryBPage b;
    // The casts give the braced list a single element type; without them the two pointer types
    // differ and the list cannot be deduced.
    for (CBatteryPage* page : {static_cast<CBatteryPage*>(&a), static_cast<CBatteryPage*>(&b)}) {
        EXPECT_EQ(page->TypeLabel()->text(), "  None");
        EXPECT_EQ(page->TypeLabel()->ForeColor(), kWarning);
        EXPECT_EQ(page->TimeText()->text(), "?? min.");
        EXPECT_EQ(page->TimeText()->ForeColor(), kValue);
        for (int column = 0; column < 5; ++column) {
            EXPECT_EQ(page->Value(column)->text(), "  None");
            EXPECT_EQ(page->Bar(column)->BarPosition(), 0);
        }
        EXPECT_EQ(page->Value(4)->ForeColor(), kWarning);
        EXPECT_EQ(page->Value(0)->ForeColor(), kValue);
        // The scales differ by column: voltage (1) and discharge (4) run to 20000, while charge
        // (3) is already a percentage and runs to 100.
        EXPECT_EQ(page->Bar(1)->BarMaximum(), 20000);
        EXPECT_EQ(page->Bar(4)->BarMaximum(), 20000);
        EXPECT_EQ(page->Bar(3)->BarMaximum(), 100);
    }
    EXPECT_EQ(a.Label(battery::kPackA.title)->text(), "BATTERY  A");
    EXPECT_EQ(b.Label(battery::kPackB.title)->text(), "BATTERY  B");
    // The seventh scale label is the one text that differs between the pages, by a blank. It is
    // pinned here because the loop below leaves it out.
    EXPECT_EQ(a.Label(battery::kPackA.firstScale + 6)->text(), "15V");
    EXPECT_EQ(b.Label(battery::kPackB.firstScale + 6)->text(), "15 V");
    // Every other label reads the same on both pages.
    for (int id = battery::kPackA.title + 1; id <= battery::kPackA.firstUnit + 4; ++id) {
        if (id != battery::kPackA.firstScale + 6) {
            // Page B's ids are page A's shifted by the distance between the two titles: title + 3
            // on A is compared with title + 3 on B. This holds only while both id blocks list
            // their controls in the same order.
            EXPECT_EQ(a.Label(id)->text(),
                      b.Label(id + battery::kPackB.title - battery::kPackA.title)->text())
                << id;
        }
    }
}

TEST(BatteryPages, ApplyTheirOwnBatterysValues) {
    CBatteryAPage a;
    CBatteryBPage b;
    DisplayModel model;
    // Only pageB is filled. Both pages then get the same model, so page A still reading "  None"
    // shows that each page takes its own half.
    model.pageB = BatteryPageModel{.chemistry = "LION",
                                   .capacityBar = 80,
                                   .voltageBar = 20000,
                                   .temperatureBar = 31,
                                   .capacity = "80",
                                   .voltage = {.text = "20000", .colour = Rgb{255, 100, 100}},
                                   .temperature = {.text = "31.0", .colour = std::nullopt},
                                   .chargeBar = 100,
                                   .chargeCurrent = {.text = "4000", .colour = std::nullopt},
                                   .dischargeBar = 0,
                                   .dischargeCurrent = {.text = "0", .colour = std::nullopt},
                                   .caption = "Battery Status :",
                                   .state = {.text = "Charging", .colour = Rgb{64, 0, 128}}};
    a.ApplyDisplay(model);
    b.ApplyDisplay(model);
    EXPECT_EQ(a.TypeLabel()->text(), "  None");
    EXPECT_EQ(b.TypeLabel()->text(), "LION");
    EXPECT_EQ(b.Bar(1)->BarPosition(), 20000);
    EXPECT_EQ(b.Bar(1)->Percent(), 100);
    EXPECT_EQ(b.Bar(3)->Percent(), 100);  // 4000 mA fills the charge bar exactly
    EXPECT_EQ(b.Value(1)->ForeColor(), kWarning);
    EXPECT_EQ(b.Value(2)->ForeColor(), kValue);  // no colour: left as it was
    EXPECT_EQ(b.TimeCaption()->text(), "Battery Status :");
    EXPECT_EQ(b.TimeText()->text(), "Charging");
}

TEST(InfoPage, ShowsVerUntilTheFirmwareIsKnown) {
    CInfoPage page;
    EXPECT_EQ(page.Label(about::kFirmware)->text(), "VER");
    for (int id : {about::kCopyright, about::kProduct, about::kFirmware, about::kLicenceCaption,
                   about::kLicensee, about::kWarning}) {
        EXPECT_EQ(page.Label(id)->ForeColor(), QColor(100, 100, 100)) << id;
        EXPECT_EQ(page.Label(id)->BackColor(), QColor(247, 251, 252)) << id;
    }
    EXPECT_NE(page.Label(about::kLicenceCaption)->font(), page.Label(about::kLicensee)->font());
    // A default model carries no firmware text, and applying it must not blank the label.
    DisplayModel model;
    page.ApplyDisplay(model);
    EXPECT_EQ(page.Label(about::kFirmware)->text(), "VER") << "no version read yet";
    model.firmware = "Korvel Battery Monitor Firmware v2.1";
    page.ApplyDisplay(model);
    EXPECT_EQ(page.Label(about::kFirmware)->text(), "Korvel Battery Monitor Firmware v2.1");
}

// The page says what the licence says: the holder of the LICENSE file and its name, and
// nothing a free licence would contradict.
TEST(InfoPage, TellsTheProjectsOwnLicence) {
    // The path is fixed when the test is built, so the source tree must still be there when it
    // runs.
    QFile licence(QStringLiteral(QT_TESTCASE_SOURCEDIR "/../LICENSE"));
    ASSERT_TRUE(licence.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(licence.readAll()).split('\n');
    // An assertion that stops the test, because lines[2] is read below and a shorter file would be
    // indexed past its end.
    ASSERT_GE(lines.size(), 3);
    CInfoPage page;
    const QString copyright = page.Label(about::kCopyright)->text();
    EXPECT_TRUE(copyright.startsWith(lines[2] + ".")) << copyright.toStdString();
    EXPECT_EQ(lines[0], "MIT License");
    QString all;
    // The line break between labels keeps a phrase from being found across the end of one and the
    // start of the next.
    for (int id : {about::kCopyright, about::kLicenceCaption, about::kLicensee, about::kWarning}) {
        all += page.Label(id)->text() + "\n";
    }
    EXPECT_TRUE(all.contains("MIT License"));
    for (const char* untrue : {"All rights reserved", "penalties", "without permission"}) {
        EXPECT_FALSE(all.contains(untrue, Qt::CaseInsensitive)) << untrue;
    }
    // Where the licence's whole text is: the copyright file the package installs.
    EXPECT_TRUE(
        page.Label(about::kWarning)->text().contains("/usr/share/doc/korvel-monitor/copyright"));
}

// Every label of every page, in the fonts the project installs, has room for its text as
// the page starts: nothing is clipped before a value has been shown.
TEST(Pages, EveryLabelHasRoomForItsText) {
    std::vector<std::unique_ptr<QWidget>> pages;
    pages.push_back(std::make_unique<CStatusPage>());
    pages.push_back(std::make_unique<CBatteryAPage>());
    pages.push_back(std::make_unique<CBatteryBPage>());
    pages.push_back(std::make_unique<CSettingPage>());
    pages.push_back(std::make_unique<CLANSettingPage>());
    pages.push_back(std::make_unique<CInfoPage>());
    int checked = 0;
    for (const auto& page : pages) {
        for (const QLabel* label : page->findChildren<QLabel*>()) {
            const QString text = label->text();
            // Blank labels and labels that show a picture have no text to measure.
            if (text.trimmed().isEmpty() || !label->pixmap().isNull()) {
                continue;
            }
            ++checked;
            const QRect room = label->contentsRect();
            const QFontMetrics metrics(label->font());
            if (label->wordWrap()) {
                // The height of 10000 is no real limit: the text wraps at the label's width and
                // the result tells how tall it wants to be.
                const QRect needed =
                    metrics.boundingRect(QRect(0, 0, room.width(), 10000), Qt::TextWordWrap, text);
                EXPECT_LE(needed.height(), room.height())
                    << "\"" << text.toStdString() << "\" on " << page->metaObject()->className();
            } else {
                int widest = 0;
                const QStringList lines = text.split('\n');
                for (const QString& line : lines) {
                    // A blank at the end clipped shows nothing.
                    QString shown = line;
                    // Only blanks at the end are dropped. Leading ones, as in "  None", push the
                    // text to the right and count towards its width.
                    while (shown.endsWith(' ')) {
                        shown.chop(1);
                    }
                    widest = std::max(widest, metrics.horizontalAdvance(shown));
                }
                // Height has two pixels of slack: two lines of 17 need 34 and still pass in a room
                // of 32. Width has none.
                EXPECT_LE(metrics.height() * lines.size(), room.height() + 2) << text.toStdString();
                EXPECT_LE(widest, room.width()) << "\"" << text.toStdString() << "\" in "
                                                << label->font().family().toStdString() << " on "
                                                << page->metaObject()->className();
            }
        }
    }
    // Without this the test would pass when no labels are found or all of them are skipped.
    EXPECT_GT(checked, 30);
}

TEST(InfoPage, LicenceLineIsHeavyAndWhole) {
    CInfoPage page;
    // QFontInfo tells the face really used, where the label's QFont would only repeat the one
    // asked for, even if it had been substituted.
    const QFontInfo shown(page.Label(about::kLicenceCaption)->font());
    EXPECT_EQ(shown.family(), "DejaVu Sans Condensed") << "a face that Debian has";
    EXPECT_GE(shown.weight(), QFont::Bold);
    EXPECT_TRUE(page.Label(about::kLicenceCaption)->text().endsWith(':'));
}

}  // namespace
}  // namespace korvel
