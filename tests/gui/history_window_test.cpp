// The History window on a database of known minutes: the points, the shading and the lists
// it must show, and the read-out under the pointer.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAreaSeries>
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineSeries>
#include <QScreen>
#include <QScrollBar>

#include <map>

#include "app/pellam_sheet.h"
#include "history/history_store.h"
#include "pages/history_window.h"
#include "tests/gui/plain_pages.h"
#include "tests/support/temp_dir.h"

namespace korvel {
namespace {

using history::MinuteRow;

// Checks the window against a store filled with 120 minute rows and two events, so that the
// expected points, texts and exported lines can be worked out by hand. Data goes one way: a store
// opened for writing appends to a file in a temporary directory, and the window over that file is
// asked for its series, lists, read-out and exports. Windows built directly get their clock as a
// lambda, so their contents do not depend on the real time. What is written after a window is
// built shows once a test makes the window read again. Placement on a screen is plain arithmetic
// and is tested without a store.
constexpr std::time_t kNow = 1797429900;  // 2026-12-16T14:05:00 UTC

// Two hours of minutes up to now: A falls half a point a minute, B is away in minutes 50 to
// 59, DC input is off in minutes 80 to 99, and the module is silent in minute 105.
std::time_t MinuteAt(int i) {
    // Minute 119 is kNow itself and minute 0 is 12:06. Minute 80 gives kNow - 60 * 39, which is
    // 13:26, and minute 100 gives 13:46.
    return kNow - 60 * (119 - i);
}
// Integer division, so two neighbouring minutes share a value: 80 and 81 both give 60, while 59
// gives 100 - 29 = 71.
int CapacityA(int i) {
    return 100 - i / 2;
}

// Gives each test a directory and database of its own, so what one test appends or deletes is not
// seen by the next.
class HistoryWindowTest : public testing::Test {
protected:
    // The expected texts are in UTC, while the window shows local time, so the zone is pinned
    // before anything is formatted. The store is a local here and is gone before the test body
    // builds its window.
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        history::StoreError error;
        auto store =
            history::HistoryStore::Open(m_file, history::HistoryStore::Mode::kWrite, &error);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on a
        // half-filled database.
        ASSERT_TRUE(store.has_value()) << error.text;
        std::vector<MinuteRow> rows;
        for (int i = 0; i < 120; ++i) {
            MinuteRow row{.minute = MinuteAt(i)};
            // Minute 105 still gets a row, but one with no reading in it. That differs from a
            // minute without a row: the read-out says "DC unknown" for the first and "no reading"
            // for the second.
            if (i != 105) {
                row.dcInput = i < 80 || i >= 100;
                row.packs[0] = {.present = true, .capacity = CapacityA(i)};
                row.packs[1] = {.present = i < 50 || i >= 60, .capacity = 90};
            }
            rows.push_back(row);
        }
        // The events lie 3 s and 4 s into their minutes, hence the "20 min 1 s" in the text. The
        // outage list counts from minute row 80 to minute row 100 and so says "20 min 0 s".
        ASSERT_TRUE(store->Append(
            rows,
            {{.time = MinuteAt(80) + 3, .kind = "dc-off", .mark = 1, .text = "DC Input Off"},
             {.time = MinuteAt(100) + 4,
              .kind = "dc-on",
              .text = "DC Input On after 20 min 1 s; A 60 % \u2192 50 %"}},
            {}, &error));
    }

    // The chart's line series of one pack, in the order drawn.
    std::vector<QLineSeries*> Lines(CHistoryWindow& window, const QString& name) {
        // A gap is drawn by starting a new series under the same name, so one pack can have
        // several. The cast gives null for the shaded areas, which are skipped.
        std::vector<QLineSeries*> lines;
        for (QAbstractSeries* series : window.Chart()->series()) {
            if (auto* line = qobject_cast<QLineSeries*>(series); line && line->name() == name) {
                lines.push_back(line);
            }
        }
        return lines;
    }

    // One more event, written as the monitor writes while a window is open.
    void Write(const history::StoredEvent& event) {
        // Opens a second store on the same file and drops it on return. The assertions end only
        // this helper, not the calling test, which would go on without the event.
        history::StoreError error;
        auto store =
            history::HistoryStore::Open(m_file, history::HistoryStore::Mode::kWrite, &error);
        ASSERT_TRUE(store.has_value()) << error.text;
        ASSERT_TRUE(store->Append({}, {event}, {}, &error)) << error.text;
    }

    // A file that cannot be opened reads as an empty string, so a missing export shows up as a
    // wrong count in the caller.
    static QString Read(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // Must stay declared before m_file, whose initialiser takes its path from here.
    test::TempDir m_dir;
    std::filesystem::path m_file = m_dir.Path() / "history.db";
};

TEST_F(HistoryWindowTest, LastHourShowsThePacksLinesTheCutAndTheEvents) {
    CHistoryWindow window(m_file, [] { return kNow; });
    window.SetRange(CHistoryWindow::kHour);

    // Minutes 59 to 119, broken by the silent minute 105.
    const auto a = Lines(window, "Pack A");
    ASSERT_EQ(a.size(), 2u);
    // Minutes 59 to 104 make 46 points and 106 to 119 make 14; with the silent minute that is 61,
    // both ends of the hour included.
    EXPECT_EQ(a[0]->count(), 46);
    EXPECT_EQ(a[1]->count(), 14);
    // The chart's x values are milliseconds since the epoch, so each time in seconds is multiplied
    // by 1000.
    EXPECT_EQ(a[0]->at(0), QPointF(MinuteAt(59) * 1000.0, CapacityA(59)));
    EXPECT_EQ(a[1]->at(13), QPointF(MinuteAt(119) * 1000.0, CapacityA(119)));
    // B is away in minute 59 and begins at 60, so its absence falls at the edge of this stretch
    // and only minute 105 breaks the line.
    EXPECT_EQ(Lines(window, "Pack B").size(), 2u);

    std::vector<QAreaSeries*> shades;
    for (QAbstractSeries* series : window.Chart()->series()) {
        if (auto* area = qobject_cast<QAreaSeries*>(series)) {
            shades.push_back(area);
        }
    }
    // One cut gives one area. It ends at minute 100, the first with DC input again, and not at 99,
    // the last without.
    ASSERT_EQ(shades.size(), 1u);
    EXPECT_EQ(shades[0]->upperSeries()->at(0).x(), MinuteAt(80) * 1000.0);
    EXPECT_EQ(shades[0]->upperSeries()->at(1).x(), MinuteAt(100) * 1000.0);

    ASSERT_EQ(window.Outages()->count(), 1);
    EXPECT_EQ(window.Outages()->item(0)->text(),
              QString::fromUtf8("2026-12-16 13:26  20 min 0 s; A 60 % \u2192 50 %"))
        << "with what the cut took, as its summary said";
    ASSERT_EQ(window.Events()->count(), 2);
    EXPECT_EQ(window.Events()->item(0)->text(), "2026/12/16 13:26:03  DC Input Off");
    EXPECT_EQ(
        window.Events()->item(1)->text(),
        QString::fromUtf8("2026/12/16 13:46:04  DC Input On after 20 min 1 s; A 60 % \u2192 50 %"));

    // Ten seconds into minute 90 must still read as that minute: 13:36, with A at 100 - 45 = 55.
    window.ShowValuesAt(QPointF(MinuteAt(90) * 1000.0 + 10000, 40));
    EXPECT_EQ(window.ReadOut()->text(), "2026-12-16 13:36  DC off  A 55 %  B 90 %");
    window.ShowValuesAt(QPointF(MinuteAt(105) * 1000.0, 40));
    EXPECT_EQ(window.ReadOut()->text(), "2026-12-16 13:51  DC unknown  A absent  B absent");
    // Ten minutes past the last row, the time is still shown, but with no values.
    window.ShowValuesAt(QPointF((kNow + 600) * 1000.0, 40));
    EXPECT_EQ(window.ReadOut()->text(), "2026-12-16 14:15  no reading");

    // Saves a picture only when the variable is set. It stays last because it resizes the window
    // and moves the read-out.
    if (const char* shot = std::getenv("KORVEL_HISTORY_SHOT")) {
        window.resize(1000, 540);
        window.ShowValuesAt(QPointF(MinuteAt(90) * 1000.0, 40));
        window.grab().save(shot);
    }
}

TEST_F(HistoryWindowTest, LongerRangeShowsTheWholeHistoryAndAMissingDatabaseSaysSo) {
    CHistoryWindow window(m_file, [] { return kNow; });
    window.SetRange(CHistoryWindow::kWeek);
    // The week takes in all 120 minutes. A is broken only at 105; B runs over 0 to 49, 60 to 104
    // and 106 to 119.
    EXPECT_EQ(Lines(window, "Pack A").size(), 2u);
    EXPECT_EQ(Lines(window, "Pack B").size(), 3u) << "B's absence breaks its line";

    // Two different states: a path with no file behind it reads as no history yet, while an empty
    // path reads as switched off.
    CHistoryWindow empty(m_dir.Path() / "none.db", [] { return kNow; });
    EXPECT_EQ(empty.ReadOut()->text(), "No history yet");
    EXPECT_TRUE(empty.Chart()->series().isEmpty());

    CHistoryWindow off({}, [] { return kNow; });
    EXPECT_EQ(off.ReadOut()->text(), CHistoryWindow::kSwitchedOff);
    // A viewer learns the service's database after its window may be open.
    off.SetDatabase(m_file);
    off.SetRange(CHistoryWindow::kWeek);
    EXPECT_EQ(Lines(off, "Pack A").size(), 2u);
}

TEST_F(HistoryWindowTest, TrayMenuOpensOneHistoryWindowThatStaysOnTheScreen) {
    CSysLog log;
    CPellamSheet sheet(log, test::PlainPages(), [] {});
    // The file is given before OnInitDialog, and the action is looked up only after it.
    sheet.SetHistoryFile(m_file);
    sheet.OnInitDialog();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // The sheet at the screen's left edge: centred on it, the window would begin off it.
    sheet.move(screen.topLeft());
    ASSERT_NE(sheet.HistoryAction(), nullptr);
    EXPECT_EQ(sheet.HistoryAction()->text(), "History");
    sheet.HistoryAction()->trigger();
    CHistoryWindow* window = sheet.HistoryWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    // frameGeometry counts the title bar and borders too, so the whole frame has to fit the
    // screen, not just the contents.
    EXPECT_TRUE(screen.contains(window->frameGeometry()))
        << window->frameGeometry().x() << "," << window->frameGeometry().y() << " "
        << window->frameGeometry().width() << "x" << window->frameGeometry().height();
    sheet.HistoryAction()->trigger();
    EXPECT_EQ(sheet.HistoryWindow(), window) << "brought to the front, not made again";
}

// Placement centres the size over the sheet, then moves it inside the screen. At the left edge the
// sheet's centre is (200, 250), so 960x520 would begin at (-280, -10) and is moved to (0, 0). At
// the bottom right it would begin at (660, 440) and is pulled back to 1280 - 960 = 320 and 800 -
// 520 = 280. A size larger than the screen is cut down to it.
TEST(HistoryWindowPlacement, CentredOnTheSheetAndKeptOnTheScreen) {
    const QRect screen(0, 0, 1280, 800);
    const struct {
        const char* name;
        QSize size;
        QRect over;
        QRect placed;
    } cases[] = {
        {"centred where it fits", {600, 400}, {440, 200, 400, 400}, {340, 200, 600, 400}},
        {"sheet at the left edge", {960, 520}, {0, 100, 400, 300}, {0, 0, 960, 520}},
        {"sheet at the bottom right", {960, 520}, {1000, 600, 280, 200}, {320, 280, 960, 520}},
        {"larger than the screen", {1600, 900}, {400, 300, 200, 200}, {0, 0, 1280, 800}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CHistoryWindow::Placement(c.size, c.over, screen), c.placed) << c.name;
    }
    // A second screen to the right keeps the window on that one.
    EXPECT_EQ(CHistoryWindow::Placement({960, 520}, {1280, 0, 200, 200}, {1280, 0, 1920, 1080}),
              QRect(1280, 0, 960, 520));
}

TEST_F(HistoryWindowTest, LongTextsWrapWithTheWholeTextOnHover) {
    const std::string text =
        "Battery B capacity is lower than 10%: the monitor has begun to shut the computer "
        "down, and this line is longer than the list is wide";
    // Written before the window is built, so its first read finds it. At five seconds before kNow
    // it is the latest event and comes third.
    Write({.time = kNow - 5, .kind = "note", .text = text});
    CHistoryWindow window(m_file, [] { return kNow; });
    window.SetRange(CHistoryWindow::kHour);
    window.resize(800, 500);
    window.show();
    // Lets Qt carry out the pending show and resize, since the item rectangles measured below
    // depend on the list's final width.
    QCoreApplication::processEvents();

    QListWidget* events = window.Events();
    ASSERT_EQ(events->count(), 3);
    QListWidgetItem* item = events->item(2);
    EXPECT_EQ(item->toolTip(), item->text());
    EXPECT_TRUE(item->text().endsWith("wide"));
    EXPECT_EQ(events->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_LE(events->visualItemRect(item).width(), events->viewport()->width());
    EXPECT_GT(events->visualItemRect(item).height(), 2 * events->fontMetrics().height())
        << "wrapped over several lines";
}

TEST_F(HistoryWindowTest, AnOpenWindowFollowsWhatTheMonitorWrites) {
    std::time_t now = kNow;
    // The clock is captured by reference, so assigning to now later moves the window's time.
    CHistoryWindow window(m_file, [&now] { return now; });
    window.SetRange(CHistoryWindow::kHour);
    // The timer runs only while the window is visible: off before show, on after it, off again
    // after hide.
    EXPECT_FALSE(window.FollowTimer().isActive());
    window.show();
    EXPECT_TRUE(window.FollowTimer().isActive());
    EXPECT_EQ(window.FollowTimer().interval(), CHistoryWindow::kFollowMs);
    ASSERT_EQ(window.Events()->count(), 2);

    // The event is 20 s ahead of the window's clock, which still stands at kNow, and must be
    // listed all the same. Follow is called directly, so the test need not wait for the timer.
    Write({.time = kNow + 20, .kind = "shutdown", .text = "The computer is powered off"});
    window.Follow();
    ASSERT_EQ(window.Events()->count(), 3);
    EXPECT_EQ(window.Events()->item(2)->text(), "2026/12/16 14:05:20  The computer is powered off");

    // A minute on with nothing written: the stretch moves with the clock.
    now = kNow + 3600;
    // With the clock at 15:05 the hour begins at 14:05, so the events of 13:26 and 13:46 drop out
    // and the one at 14:05:20 stays.
    window.Follow();
    ASSERT_EQ(window.Events()->count(), 1);
    EXPECT_EQ(window.Events()->item(0)->text(), "2026/12/16 14:05:20  The computer is powered off");

    window.hide();
    EXPECT_FALSE(window.FollowTimer().isActive()) << "a hidden window reads nothing";
}

TEST_F(HistoryWindowTest, AStretchWithNothingRecordedSaysSo) {
    // Three days on, the last hour is empty while the last week still holds both events, so the
    // same window shows both cases.
    CHistoryWindow window(m_file, [] { return kNow + 3 * 86400; });
    window.SetRange(CHistoryWindow::kHour);
    EXPECT_EQ(window.Chart()->title(), "No readings recorded in the last hour");
    for (QListWidget* list : {window.Events(), window.Outages()}) {
        ASSERT_EQ(list->count(), 1);
        EXPECT_EQ(list->item(0)->text(), "None in the last hour");
        EXPECT_EQ(list->item(0)->flags(), Qt::NoItemFlags) << "a word, not an entry";
    }
    window.SetRange(CHistoryWindow::kWeek);
    EXPECT_EQ(window.Chart()->title(), "");
    EXPECT_EQ(window.Events()->count(), 2);
}

TEST_F(HistoryWindowTest, ExportWritesTheStretchShown) {
    using Format = history::HistoryExport::Format;
    CHistoryWindow window(m_file, [] { return kNow; });
    window.SetRange(CHistoryWindow::kHour);
    const QString dir = QString::fromStdString(m_dir.Path().string());

    // A false result means success; otherwise Export returns something that tests true. The second
    // argument picks the events instead of the minute readings.
    ASSERT_FALSE(window.Export(dir + "/readings.csv", false, Format::kCsv));
    const QStringList lines = Read(dir + "/readings.csv").split('\n', Qt::SkipEmptyParts);
    // 61 lines, not 60: the silent minute 105 has a row and is exported like the others.
    ASSERT_EQ(lines.size(), 1 + 61) << "the header, then minutes 59 to 119";
    EXPECT_EQ(lines[0].toStdString(), history::HistoryExport::CsvHeader());
    EXPECT_TRUE(lines[1].startsWith("2026-12-16T13:05:00")) << lines[1].toStdString();

    ASSERT_FALSE(window.Export(dir + "/events.json", true, Format::kJson));
    const QJsonArray events = QJsonDocument::fromJson(Read(dir + "/events.json").toUtf8()).array();
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events[0].toObject()["event"].toString(), "dc-off");

    // A file that cannot be written is said, and one already there is left as it was.
    EXPECT_TRUE(window.Export(dir + "/no/such/folder/x.csv", false, Format::kCsv));
    window.SetRange(CHistoryWindow::kWeek);
    std::filesystem::remove(m_file);
    // With the database gone there is nothing to read, so the export must fail before it touches
    // its target. Asking for CSV over the JSON file makes an overwrite visible: the text would no
    // longer parse into two entries.
    EXPECT_TRUE(window.Export(dir + "/events.json", true, Format::kCsv));
    EXPECT_EQ(QJsonDocument::fromJson(Read(dir + "/events.json").toUtf8()).array().size(), 2);
}

// The health tab: each pack's last year, a point a day, read only while the tab is in front
// and then once an hour.
TEST_F(HistoryWindowTest, TheHealthTabShowsEachPacksYearAsTheHistoryKeptIt) {
    std::time_t now = kNow;
    CHistoryWindow window(m_file, [&] { return now; });
    EXPECT_EQ(window.Health()->chart()->title(), "") << "not read while behind the capacity";
    window.ShowChart(1);
    // The rows from SetUp carry no health values, so the first read finds nothing to draw and says
    // so.
    EXPECT_EQ(window.Health()->chart()->title(), CHealthChart::kNothingCounted);

    constexpr std::time_t kDay = 86400;
    // Fills one pack only. Health is in tenths of a percent, full charge in thousandths of an Ah
    // and cycles in hundredths: 684 shows as 68.4 %, 684 * 5 = 3420 as 3.42 Ah, and 2000 - 684 =
    // 1316 as 13.2 cycles.
    const auto counted = [](std::time_t t, int pack, int health) {
        MinuteRow row{.minute = t - t % 60, .dcInput = true};
        row.packs[pack] = {.present = true,
                           .capacity = 100,
                           .fullCharge = health * 5,
                           .health = health,
                           .cycles = 2000 - health};
        return row;
    };
    {
        history::StoreError error;
        auto store =
            history::HistoryStore::Open(m_file, history::HistoryStore::Mode::kWrite, &error);
        ASSERT_TRUE(store) << error.text;
        // The last two rows share the minute kNow with each other and with SetUp's minute 119. One
        // counts only A, the other only B, and both values must come out for that day.
        ASSERT_TRUE(
            store->Append({counted(kNow - 400 * kDay, 0, 1000),  // over a year ago
                           counted(kNow - 200 * kDay, 0, 1000), counted(kNow - 100 * kDay, 0, 950),
                           counted(kNow, 0, 684), counted(kNow, 1, 1012)},
                          {}, {}, &error))
            << error.text;
    }
    window.Reload();
    EXPECT_TRUE(window.Health()->Trend()[0].empty()) << "read again only once an hour";
    // One second past the hour, so the next Follow reads the health again.
    now += 3601;
    window.Follow();
    // A keeps the points from 200 and 100 days ago and from now; the one 400 days back falls
    // outside the year.
    ASSERT_EQ(window.Health()->Trend()[0].size(), 3u);
    ASSERT_EQ(window.Health()->Trend()[1].size(), 1u);
    EXPECT_EQ(window.Health()->chart()->title(), "");

    std::map<QString, std::vector<QPointF>> drawn;
    for (QAbstractSeries* series : window.Health()->chart()->series()) {
        if (auto* line = qobject_cast<QLineSeries*>(series)) {
            const QList<QPointF> points = line->points();
            drawn[line->name()] = std::vector<QPointF>(points.begin(), points.end());
        }
    }
    const qreal at = (kNow - kNow % 60) * 1000.0;
    EXPECT_EQ(drawn["Pack A"], (std::vector<QPointF>{{(kNow - 200 * kDay) * 1000.0, 100.0},
                                                     {(kNow - 100 * kDay) * 1000.0, 95.0},
                                                     {at, 68.4}}));
    EXPECT_EQ(drawn["Pack B"], (std::vector<QPointF>{{at, 101.2}}));
    ASSERT_EQ(drawn["Replace under"].size(), 2u);
    EXPECT_EQ(drawn["Replace under"][0].y(), 70.0);

    // The date shown is the pointer's own, 150 days back, but A's values are those of the point
    // 200 days back. B's first point is still to come there, so it reads as not counted.
    EXPECT_EQ(window.Health()->ValuesAt({(kNow - 150 * kDay) * 1000.0, 50}).toStdString(),
              "2026-07-19  A 100.0 % (5.00 Ah, 10.0 cycles)  B not counted");
    EXPECT_EQ(window.Health()->ValuesAt({at, 50}).toStdString(),
              "2026-12-16  A 68.4 % (3.42 Ah, 13.2 cycles)  B 101.2 % (5.06 Ah, 9.9 cycles)");
}

}  // namespace
}  // namespace korvel
