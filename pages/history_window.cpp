/*
 * Draws pack capacity, shaded power cuts and event lines for a stretch of time ending now. A
 * change of range or database runs Reload, which empties the lists, reads the store into m_rows
 * and hands the derived chart data to Draw. Draw rebuilds series and axes from nothing each time.
 * Pointer moves over the plot go through eventFilter to ShowValuesAt, which searches the rows of
 * the last Reload and does not touch the database. Nothing here reloads by itself as time passes.
 */
#include "pages/history_window.h"

#include <QAreaSeries>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QHBoxLayout>
#include <QLegendMarker>
#include <QLineSeries>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <array>

#include "history/history_export.h"
#include "monitor/power_cut.h"
#include "monitor/product.h"

namespace korvel {
namespace {

// One entry of the range box: its text, how far back from now it reaches, and the format of the
// labels on the time axis.
struct RangeChoice {
    const char* text;
    std::time_t seconds;
    const char* timeFormat;
};

// The order must match the Range enum, since the enum value serves as index both in the box and
// here: kDay is 1, which picks "Last day" with 86400 seconds.
constexpr std::array<RangeChoice, 4> kRanges{{
    {"Last hour", 3600, "HH:mm"},
    {"Last day", 86400, "HH:mm"},
    {"Last week", 7 * 86400, "dd MMM"},
    {"Last month", 30 * 86400, "dd MMM"},
}};

// Indexed by pack: 0 is Pack A, 1 is Pack B, the same order as data.packs.
const std::array<QColor, 2> kPackColours{QColor(0x1f, 0x5f, 0xbf), QColor(0xe0, 0x7b, 0x10)};
// The last number is the alpha, 80 of 255, so the grid stays visible through the shading.
const QColor kOutageColour(0x80, 0x80, 0x80, 0x50);

// QDateTimeAxis counts in milliseconds since the epoch while the store's times are seconds, so
// every x value drawn goes through here; ShowValuesAt divides by 1000 to come back.
qreal Ms(std::time_t t) {
    return static_cast<qreal>(t) * 1000.0;
}

QString Minute(std::time_t t) {
    return QDateTime::fromSecsSinceEpoch(t).toString("yyyy-MM-dd HH:mm");
}

// One legend entry per name, however many pieces a line or the shading is drawn in.
void ShowInLegendOnce(QChart* chart, QAbstractSeries* series, bool& shown) {
    // The series must already belong to the chart, because the legend has no markers for it before
    // that. The first call for a name leaves the marker visible and sets `shown`; later calls with
    // the same flag hide theirs.
    for (QLegendMarker* marker : chart->legend()->markers(series)) {
        marker->setVisible(!shown);
    }
    shown = true;
}

}  // namespace

CHistoryWindow::CHistoryWindow(std::filesystem::path database, TimeSource now)
    : QWidget(nullptr, Qt::Window),
      m_database(std::move(database)),
      m_now(std::move(now)),
      m_range(new QComboBox(this)),
      m_chartView(new QChartView(new QChart(), this)),
      m_readOut(new QLabel(this)),
      m_outages(new QListWidget(this)),
      m_events(new QListWidget(this)) {
    setWindowTitle(QString(kProductName) + " - History");
    resize(960, 520);
    for (const RangeChoice& range : kRanges) {
        m_range->addItem(range.text);
    }
    // Set before the signal is connected, so the choice of the first range does not start a read
    // while the window is half built; the Reload at the end of the constructor does the first
    // read.
    m_range->setCurrentIndex(kDay);
    connect(m_range, &QComboBox::currentIndexChanged, this, [this] { Reload(); });

    m_chartView->setRenderHint(QPainter::Antialiasing);
    m_chartView->setMinimumSize(560, 360);
    // Without tracking, moves would arrive only while a button is held. The viewport, not the
    // view, receives the mouse events, so both tracking and the filter go on it.
    m_chartView->viewport()->setMouseTracking(true);
    m_chartView->viewport()->installEventFilter(this);
    m_chartView->chart()->legend()->setAlignment(Qt::AlignBottom);
    m_readOut->setMinimumWidth(320);

    auto* top = new QHBoxLayout;
    top->addWidget(m_range);
    top->addWidget(m_readOut, 1);
    auto* left = new QVBoxLayout;
    left->addLayout(top);
    left->addWidget(m_chartView, 1);
    auto* right = new QVBoxLayout;
    right->addWidget(new QLabel("Power cuts", this));
    right->addWidget(m_outages, 1);
    right->addWidget(new QLabel("Events", this));
    right->addWidget(m_events, 2);
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(left, 3);
    layout->addLayout(right, 2);
    Reload();
}

void CHistoryWindow::SetRange(Range range) {
    // The box's change signal does the reload, so setting the range already shown reads nothing
    // new.
    m_range->setCurrentIndex(range);
}

void CHistoryWindow::SetDatabase(std::filesystem::path database) {
    if (database != m_database) {
        m_database = std::move(database);
        Reload();
    }
}

void CHistoryWindow::Reload() {
    // An index of -1, a box with no choice, falls back to the first range.
    const RangeChoice& range =
        kRanges[static_cast<std::size_t>(std::max(0, m_range->currentIndex()))];
    const std::time_t until = m_now();
    const std::time_t since = until - range.seconds;
    // Emptied before the store is opened, so when there is none the chart shows bare axes and no
    // rows of an earlier range or database.
    m_rows.clear();
    m_events->clear();
    history::StoreError error;
    // A missing file is not opened and leaves `error` empty, which is how "No history yet" is told
    // from a file that exists but can't be opened.
    const auto store =
        std::filesystem::exists(m_database)
            ? history::HistoryStore::Open(m_database, history::HistoryStore::Mode::kRead, &error)
            : std::nullopt;
    // Must be tested before `store`: an empty path has no store either and would otherwise read as
    // "No history yet".
    if (m_database.empty()) {
        m_readOut->setText(kSwitchedOff);
    } else if (!store) {
        m_readOut->setText(error.text.empty()
                               ? "No history yet"
                               : "History unreadable: " + QString::fromStdString(error.text));
    } else {
        // The upper bound lies a minute past now, so the minute in progress falls within the
        // stretch.
        store->Minutes(
            since, until + 60, [this](const history::MinuteRow& row) { m_rows.push_back(row); },
            &error);
        store->Events(
            since, until + 60,
            [this](const history::StoredEvent& event) {
                m_events->addItem(QString::fromStdString(history::HistoryExport::EventLine(event)));
            },
            &error);
        m_events->scrollToBottom();
        m_readOut->clear();
    }
    Draw(history::ChartData::From(m_rows), since, until);
}

void CHistoryWindow::Draw(const history::ChartData& data, std::time_t since, std::time_t until) {
    QChart* chart = m_chartView->chart();
    // Deletes the old series too. The axes need the loop below: removeAxis hands each one back to
    // the caller, who must delete it or they pile up with every reload.
    chart->removeAllSeries();
    for (QAbstractAxis* axis : chart->axes()) {
        chart->removeAxis(axis);
        delete axis;
    }
    const RangeChoice& range =
        kRanges[static_cast<std::size_t>(std::max(0, m_range->currentIndex()))];
    auto* timeAxis = new QDateTimeAxis;
    timeAxis->setFormat(range.timeFormat);
    timeAxis->setRange(QDateTime::fromSecsSinceEpoch(since), QDateTime::fromSecsSinceEpoch(until));
    auto* capacityAxis = new QValueAxis;
    capacityAxis->setRange(0, 100);
    capacityAxis->setLabelFormat("%d %%");
    chart->addAxis(timeAxis, Qt::AlignBottom);
    chart->addAxis(capacityAxis, Qt::AlignLeft);
    // Both axes are in the chart by now and the series is added first, as attachAxis works only
    // between a series and an axis of the same chart.
    const auto attach = [&](QAbstractSeries* series) {
        chart->addSeries(series);
        series->attachAxis(timeAxis);
        series->attachAxis(capacityAxis);
    };

    m_outages->clear();
    bool outageNamed = false;
    for (const history::ChartData::Outage& cut : data.outages) {
        // Only the shading is cut to the stretch; the list keeps the real start and length. With
        // since = 1000, a cut from 400 to 1600 is shaded from 1000 to 1600 but listed as 1200
        // seconds.
        const std::time_t start = std::max(cut.start, since);
        const std::time_t end = std::min(cut.end, until);
        auto* upper = new QLineSeries;
        auto* lower = new QLineSeries;
        upper->append(Ms(start), 100);
        upper->append(Ms(end), 100);
        lower->append(Ms(start), 0);
        lower->append(Ms(end), 0);
        auto* shade = new QAreaSeries(upper, lower);
        // An area series leaves its bounding lines to its maker: they go with it.
        upper->setParent(shade);
        lower->setParent(shade);
        shade->setName("DC input off");
        shade->setColor(kOutageColour);
        shade->setBorderColor(kOutageColour);
        attach(shade);
        ShowInLegendOnce(chart, shade, outageNamed);
        m_outages->addItem(Minute(cut.start) + "  " +
                           (cut.ongoing ? QString("still off")
                                        : QString::fromStdString(PowerCut::Duration(
                                              std::chrono::seconds(cut.end - cut.start)))));
    }
    for (int i = 0; i < 2; ++i) {
        // Starts afresh for each pack, so a pack drawn as several lines, with gaps between them,
        // gets one legend entry of its own.
        bool named = false;
        for (const history::ChartData::Line& line : data.packs[i]) {
            auto* series = new QLineSeries;
            series->setName(i == 0 ? "Pack A" : "Pack B");
            QPen pen(kPackColours[static_cast<std::size_t>(i)]);
            pen.setWidth(2);
            series->setPen(pen);
            for (const history::ChartData::Point& point : line) {
                series->append(Ms(point.time), point.capacity);
            }
            attach(series);
            ShowInLegendOnce(chart, series, named);
        }
    }
}

void CHistoryWindow::ShowValuesAt(const QPointF& value) {
    const std::time_t t = static_cast<std::time_t>(value.x() / 1000.0);
    // Finds the first row no more than 30 seconds before the pointer; m_rows must be in ascending
    // time. For t = 1000 and rows at 960 and 1020 the search starts at 970 and takes 1020, which
    // passes the check against 1030. At t = 990 both rows are 30 seconds away and the earlier one
    // wins.
    const auto nearest = std::lower_bound(
        m_rows.begin(), m_rows.end(), t - 30,
        [](const history::MinuteRow& row, std::time_t at) { return row.minute < at; });
    if (nearest == m_rows.end() || nearest->minute > t + 30) {
        m_readOut->setText(Minute(t) + "  no reading");
        return;
    }
    // The DC state has three values: an empty dcInput means unknown, not off.
    QString text = Minute(nearest->minute) + "  DC " +
                   (nearest->dcInput ? (*nearest->dcInput ? "on" : "off") : "unknown");
    for (int i = 0; i < 2; ++i) {
        const history::PackMinute& p = nearest->packs[static_cast<std::size_t>(i)];
        text += QString("  ") + (i == 0 ? "A " : "B ") +
                (p.present ? QString::number(p.capacity) + " %" : QString("absent"));
    }
    m_readOut->setText(text);
}

bool CHistoryWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_chartView->viewport() && event->type() == QEvent::MouseMove) {
        const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
        QChart* chart = m_chartView->chart();
        // The position goes from viewport to scene to chart coordinates, because plotArea and
        // mapToValue both work in the chart's. Outside the plot the read-out keeps its last text.
        const QPointF inChart = chart->mapFromScene(m_chartView->mapToScene(at));
        if (chart->plotArea().contains(inChart)) {
            ShowValuesAt(chart->mapToValue(inChart));
        }
    }
    // The move is not consumed, so the chart view still gets it.
    return QWidget::eventFilter(watched, event);
}

}  // namespace korvel
