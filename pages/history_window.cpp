/*
 * Shows a recent stretch of the history as a capacity chart, a list of power cuts and a list of
 * events, and exports that stretch to a file. Reload does the reading: it fixes the stretch, opens
 * the database, refills the rows and events held in memory, and then draws from them. Follow runs
 * on a timer while the window is visible and calls Reload only when the stamp of the stretch has
 * changed. The pointer read-out uses the rows in memory, while Export opens the database again for
 * the bounds of the last Reload. The health chart is read on a slower schedule of its own.
 */
#include "pages/history_window.h"

#include <QAreaSeries>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLegendMarker>
#include <QLineSeries>
#include <QMessageBox>
#include <QMouseEvent>
#include <QSaveFile>
#include <QScreen>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <array>

#include "history/export_stream.h"
#include "monitor/power_cut.h"
#include "monitor/product.h"
#include "pages/chart_style.h"

namespace korvel {
namespace {

// `text` is the entry in the range box, `words` completes sentences such as "None in the last
// day", and `timeFormat` labels the time axis.
struct RangeChoice {
    const char* text;
    const char* words;
    std::time_t seconds;
    const char* timeFormat;
};

// The order must match the Range enum, because SetRange and the constructor use its values as
// indexes into the box filled from this table.
constexpr std::array<RangeChoice, 4> kRanges{{
    {"Last hour", "the last hour", 3600, "HH:mm"},
    {"Last day", "the last day", 86400, "HH:mm"},
    {"Last week", "the last week", 7 * 86400, "dd MMM"},
    {"Last month", "the last month", 30 * 86400, "dd MMM"},
}};

// A combo box with nothing selected reports -1, which becomes the first range instead of an index
// outside the table.
const RangeChoice& ChoiceOf(const QComboBox* box) {
    return kRanges[static_cast<std::size_t>(std::max(0, box->currentIndex()))];
}

// The database read-only, while the monitor writes it; none where there is no file.
std::optional<history::HistoryStore> OpenToRead(const std::filesystem::path& database,
                                                history::StoreError* error) {
    // `error` is left untouched for a missing file, which is how Reload tells "No history yet"
    // from a database that could not be opened.
    if (!std::filesystem::exists(database)) {
        return std::nullopt;
    }
    return history::HistoryStore::Open(database, history::HistoryStore::Mode::kRead, error);
}

// What each choice of the export dialog writes.
struct ExportChoice {
    const char* filter;
    bool events;
    history::HistoryExport::Format format;
    const char* suffix;
};

const std::array<ExportChoice, 4> kExports{{
    {"Readings as CSV (*.csv)", false, history::HistoryExport::Format::kCsv, ".csv"},
    {"Readings as JSON (*.json)", false, history::HistoryExport::Format::kJson, ".json"},
    {"Events as CSV (*.csv)", true, history::HistoryExport::Format::kCsv, ".csv"},
    {"Events as JSON (*.json)", true, history::HistoryExport::Format::kJson, ".json"},
}};

// The last value is alpha: 0x50 of 0xff is about 31 % opaque, so the grid stays visible through
// the shading.
const QColor kOutageColour(0x80, 0x80, 0x80, 0x50);

QString Minute(std::time_t t) {
    return QDateTime::fromSecsSinceEpoch(t).toString("yyyy-MM-dd HH:mm");
}

// Texts that may be longer than the list is wide: wrapped at words, never scrolled sideways,
// each whole in its tooltip.
void WrapLines(QListWidget* list) {
    list->setWordWrap(true);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setResizeMode(QListView::Adjust);
    list->setTextElideMode(Qt::ElideRight);
}

void AddLine(QListWidget* list, const QString& text) {
    // Giving the list as parent appends the item and makes the list its owner, so clear() also
    // deletes it.
    auto* item = new QListWidgetItem(text, list);
    item->setToolTip(text);
}

// One legend entry per name, however many pieces a line or the shading is drawn in.
void ShowInLegendOnce(QChart* chart, QAbstractSeries* series, bool& shown) {
    // The legend has markers only for series already in the chart, so this must follow the attach.
    // The caller keeps one `shown` flag for each name: the first piece finds it false and stays
    // visible, later ones are hidden.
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
      m_charts(new QTabWidget(this)),
      m_chartView(new QChartView(new QChart(), this)),
      m_health(new CHealthChart(this)),
      m_readOut(new QLabel(this)),
      m_outages(new QListWidget(this)),
      m_events(new QListWidget(this)),
      m_export(new QPushButton("Export\u2026", this)) {
    setWindowTitle(QString(kProductName) + " - History");
    resize(960, 520);
    for (const RangeChoice& range : kRanges) {
        m_range->addItem(range.text);
    }
    // Chosen before the signal is connected, so the default does not start a Reload while the
    // window is still half built; the call at the end of the constructor does the first read. The
    // tabs are likewise added before their signal is connected.
    m_range->setCurrentIndex(kDay);
    connect(m_range, &QComboBox::currentIndexChanged, this, [this] { Reload(); });
    m_export->setToolTip("Save the readings or the events shown as CSV or JSON");
    connect(m_export, &QPushButton::clicked, this, &CHistoryWindow::OnExport);
    m_follow.setInterval(kFollowMs);
    connect(&m_follow, &QTimer::timeout, this, &CHistoryWindow::Follow);
    WrapLines(m_outages);
    WrapLines(m_events);

    m_chartView->setRenderHint(QPainter::Antialiasing);
    m_chartView->setMinimumSize(560, 360);
    // Without tracking, move events come only while a button is held. The filter sits on the
    // viewport because that is the widget of a graphics view that receives the mouse events.
    m_chartView->viewport()->setMouseTracking(true);
    m_chartView->viewport()->installEventFilter(this);
    m_chartView->chart()->legend()->setAlignment(Qt::AlignBottom);
    m_health->viewport()->setMouseTracking(true);
    m_health->viewport()->installEventFilter(this);
    m_charts->addTab(m_chartView, "Capacity");
    m_charts->addTab(m_health, "Health");
    m_charts->setTabToolTip(1, "Each pack's full charge against its first count, the last year");
    connect(m_charts, &QTabWidget::currentChanged, this, [this] { Reload(); });
    m_readOut->setMinimumWidth(320);

    auto* top = new QHBoxLayout;
    top->addWidget(m_range);
    top->addWidget(m_readOut, 1);
    top->addWidget(m_export);
    auto* left = new QVBoxLayout;
    left->addLayout(top);
    left->addWidget(m_charts, 1);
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
    m_range->setCurrentIndex(range);
}

void CHistoryWindow::SetDatabase(std::filesystem::path database) {
    if (database != m_database) {
        m_database = std::move(database);
        // The hourly limit in LoadHealth belongs to the old database; zero makes the new one's
        // health due at once.
        m_healthRead = 0;
        Reload();
    }
}

// Each pass fills two slots, the row count and the last row, for one of the two kinds of record; a
// missing store or failed measure leaves zeros. Since the minute is part of the stamp, an idle
// database still gives a new one each minute (119 s is minute 1, 120 s minute 2), and the shown
// stretch moves on with the clock.
CHistoryWindow::Stamp CHistoryWindow::StampOf(const history::HistoryStore* store,
                                              std::time_t until) const {
    Stamp stamp;
    stamp.minute = until / 60;
    const std::time_t since = until - ChoiceOf(m_range).seconds;
    for (std::size_t i = 0; store != nullptr && i < 2; ++i) {
        history::StoreError error;
        if (const auto span = store->Measure(i == 1, since, until + 60, &error)) {
            stamp.rows[2 * i] = span->rows;
            stamp.rows[2 * i + 1] = span->last;
        }
    }
    return stamp;
}

void CHistoryWindow::Follow() {
    history::StoreError error;
    const auto store = OpenToRead(m_database, &error);
    if (StampOf(store ? &*store : nullptr, m_now()) == m_read) {
        return;
    }
    QScrollBar* bar = m_events->verticalScrollBar();
    // Reload empties the event list and scrolls to its end. A reader who was at the end keeps
    // seeing the newest lines; one who had scrolled up is put back at the old position.
    const bool atEnd = bar->value() == bar->maximum();
    const int at = bar->value();
    Reload();
    if (!atEnd) {
        m_events->verticalScrollBar()->setValue(at);
    }
}

void CHistoryWindow::SayNone(QListWidget* list) const {
    // The line is an ordinary row that cannot be selected, so count() is 1 afterwards; callers
    // test for an empty list before adding it.
    auto* item = new QListWidgetItem(QString("None in ") + ChoiceOf(m_range).words, list);
    item->setFlags(Qt::NoItemFlags);
    item->setForeground(palette().color(QPalette::Disabled, QPalette::Text));
}

void CHistoryWindow::Reload() {
    const RangeChoice& range = ChoiceOf(m_range);
    // The clock is read once, so the stamp, the rows, the chart and a later Export all cover the
    // same stretch.
    m_until = m_now();
    m_since = m_until - range.seconds;
    m_rows.clear();
    m_returns.clear();
    m_events->clear();
    history::StoreError error;
    const auto store = OpenToRead(m_database, &error);
    // Taken before the rows are read: a row written in the meantime makes the next stamp differ
    // and is picked up then. Taken afterwards, the stamp could count a row that was never drawn.
    m_read = StampOf(store ? &*store : nullptr, m_until);
    m_export->setEnabled(store.has_value());
    // The cases are told apart in this order: no path, so no history is kept; an open store, so
    // nothing to say; no file yet; and a file that failed to open, with its reason.
    const QString unreadable = m_database.empty() ? QString(kSwitchedOff)
                               : store            ? QString()
                               : error.text.empty()
                                   ? QString("No history yet")
                                   : "History unreadable: " + QString::fromStdString(error.text);
    LoadHealth(store ? &*store : nullptr, unreadable);
    if (!store) {
        m_readOut->setText(unreadable);
    } else {
        store->Minutes(
            m_since, m_until + 60, [this](const history::MinuteRow& row) { m_rows.push_back(row); },
            &error);
        store->Events(
            m_since, m_until + 60,
            [this](const history::StoredEvent& event) {
                AddLine(m_events, QString::fromStdString(history::HistoryExport::EventLine(event)));
                // WhatItTook looks these up while Draw fills the list of cuts, so the events have
                // to be read before drawing.
                if (event.kind == "dc-on") {
                    m_returns.push_back(event);
                }
            },
            &error);
        if (m_events->count() == 0) {
            SayNone(m_events);
        }
        m_events->scrollToBottom();
        m_readOut->clear();
    }
    // Runs without a store too: m_rows is empty then, and Draw takes away the old lines and the
    // old list of cuts.
    Draw(history::ChartData::From(m_rows), m_since, m_until);
    // Draw has just filled this list, so only now is it known whether the stretch holds a cut.
    if (store && m_outages->count() == 0) {
        SayNone(m_outages);
    }
    m_chartView->chart()->setTitle(
        store && m_rows.empty() ? QString("No readings recorded in ") + range.words : QString());
}

void CHistoryWindow::LoadHealth(const history::HistoryStore* store, const QString& unreadable) {
    if (store == nullptr) {
        m_health->Clear(unreadable);
        m_healthRead = 0;
        return;
    }
    // After a read at 10:00 a Reload at 10:59 keeps the chart and one at 11:00 reads again. The
    // absolute difference also makes a read due when the clock has been set back by an hour or
    // more. Switching to the tab calls Reload, which brings a skipped read up to date.
    if (m_charts->currentWidget() != m_health ||
        (m_healthRead != 0 && std::abs(m_until - m_healthRead) < 3600)) {
        return;
    }
    history::StoreError error;
    if (m_health->Load(*store, m_until, &error)) {
        m_healthRead = m_until;
    } else {
        // m_healthRead is not advanced, so the read remains due and the next Reload with this tab
        // in front tries again.
        m_health->Clear("History unreadable: " + QString::fromStdString(error.text));
    }
}

// Writes the stretch of the last Reload, not one ending now. The stream is opened before the file,
// so a database that cannot be read is reported before anything is written. QSaveFile collects the
// output in a temporary file and puts it in place of the target only on commit, so each early
// return leaves an existing file as it was.
Failure CHistoryWindow::Export(const QString& path, bool events,
                               history::HistoryExport::Format format) {
    history::ExportStream::Request request;
    request.events = events;
    request.since = m_since;
    request.until = m_until + 60;
    request.format = format;
    auto stream =
        history::ExportStream::Open(m_database, request, history::HistoryStore::Mode::kRead);
    if (!stream) {
        return stream.Error();
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return Failure{.reason = file.errorString().toStdString()};
    }
    for (;;) {
        Expected<std::string> piece = stream->Next();
        if (!piece) {
            file.cancelWriting();
            return piece.Error();
        }
        // An empty piece marks the end of the export, not an error.
        if (piece->empty()) {
            break;
        }
        // A short count is a failure as much as -1 is: a full disk may take only part of a piece.
        if (file.write(piece->data(), static_cast<qint64>(piece->size())) !=
            static_cast<qint64>(piece->size())) {
            file.cancelWriting();
            return Failure{.reason = file.errorString().toStdString()};
        }
    }
    if (!file.commit()) {
        return Failure{.reason = file.errorString().toStdString()};
    }
    return {};
}

void CHistoryWindow::OnExport() {
    QStringList filters;
    for (const ExportChoice& choice : kExports) {
        filters << choice.filter;
    }
    QString chosen;
    QString path = QFileDialog::getSaveFileName(this, "Export the history shown", QString(),
                                                filters.join(";;"), &chosen);
    if (path.isEmpty()) {
        return;
    }
    // The position of the chosen filter in the list is also its index in kExports. A dialog that
    // reports no known filter gives -1, which falls back to the first entry, readings as CSV.
    const ExportChoice& choice =
        kExports[static_cast<std::size_t>(std::max<qsizetype>(0, filters.indexOf(chosen)))];
    // "day" becomes "day.csv", while "day.txt" keeps its name; the content follows the chosen
    // filter in both cases.
    if (QFileInfo(path).suffix().isEmpty()) {
        path += choice.suffix;
    }
    if (const Failure failure = Export(path, choice.events, choice.format)) {
        QMessageBox::warning(this, windowTitle(),
                             "The history could not be exported to " + path + ": " +
                                 QString::fromStdString(failure.Describe()));
    }
}

// The size is first cut down to the screen, which keeps the upper bound of each clamp from falling
// below the lower one, as std::clamp requires. On a screen from 0 to 1920, a window 960 wide
// centred on x = 1800 would start near 1320 and is moved back to 960. Left plus width is used
// because QRect::right() is one pixel less.
QRect CHistoryWindow::Placement(const QSize& size, const QRect& over, const QRect& screen) {
    QRect placed(QPoint(), size.boundedTo(screen.size()));
    placed.moveCenter(over.center());
    placed.moveLeft(
        std::clamp(placed.left(), screen.left(), screen.left() + screen.width() - placed.width()));
    placed.moveTop(
        std::clamp(placed.top(), screen.top(), screen.top() + screen.height() - placed.height()));
    return placed;
}

void CHistoryWindow::PlaceOver(const QRect& over) {
    // No screen is found when the centre of `over` lies outside them all, for instance on a window
    // dragged partly off the edge.
    QScreen* screen = QGuiApplication::screenAt(over.center());
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    if (screen == nullptr) {
        return;
    }
    // The frame the window manager draws counts, once it is known.
    const QSize frame = frameGeometry().size() - size();
    const QRect placed = Placement(size() + frame, over, screen->availableGeometry());
    // Placement worked on the outer size, but resize() takes the size without the frame, whereas
    // move() places the frame's corner.
    resize(placed.size() - frame);
    move(placed.topLeft());
}

void CHistoryWindow::showEvent(QShowEvent* event) {
    // Catches up at once with what was written while the window was hidden, instead of after the
    // first timer interval.
    Follow();
    m_follow.start();
    QWidget::showEvent(event);
}

void CHistoryWindow::hideEvent(QHideEvent* event) {
    m_follow.stop();
    QWidget::hideEvent(event);
}

void CHistoryWindow::Draw(const history::ChartData& data, std::time_t since, std::time_t until) {
    QChart* chart = m_chartView->chart();
    chart->removeAllSeries();
    // The axes are rebuilt because their range and time format change with the stretch; removeAxis
    // gives up ownership, hence the delete.
    for (QAbstractAxis* axis : chart->axes()) {
        chart->removeAxis(axis);
        delete axis;
    }
    const RangeChoice& range = ChoiceOf(m_range);
    auto* timeAxis = new QDateTimeAxis;
    timeAxis->setFormat(range.timeFormat);
    timeAxis->setRange(QDateTime::fromSecsSinceEpoch(since), QDateTime::fromSecsSinceEpoch(until));
    auto* capacityAxis = new QValueAxis;
    capacityAxis->setRange(0, 100);
    capacityAxis->setLabelFormat("%d %%");
    chart->addAxis(timeAxis, Qt::AlignBottom);
    chart->addAxis(capacityAxis, Qt::AlignLeft);
    const auto attach = [&](QAbstractSeries* series) {
        chart->addSeries(series);
        series->attachAxis(timeAxis);
        series->attachAxis(capacityAxis);
    };

    m_outages->clear();
    bool outageNamed = false;
    for (const history::ChartData::Outage& cut : data.outages) {
        // Only the shading is cut to the shown stretch. The list line below uses the cut's own
        // start and end, so its duration is not shortened.
        const std::time_t start = std::max(cut.start, since);
        const std::time_t end = std::min(cut.end, until);
        auto* upper = new QLineSeries;
        auto* lower = new QLineSeries;
        // The shading spans the fixed 0 to 100 of the capacity axis, so it fills the full height;
        // a change to that range has to be made here as well.
        upper->append(ChartTime(start), 100);
        upper->append(ChartTime(end), 100);
        lower->append(ChartTime(start), 0);
        lower->append(ChartTime(end), 0);
        auto* shade = new QAreaSeries(upper, lower);
        // An area series leaves its bounding lines to its maker: they go with it.
        upper->setParent(shade);
        lower->setParent(shade);
        shade->setName("DC input off");
        shade->setColor(kOutageColour);
        shade->setBorderColor(kOutageColour);
        attach(shade);
        ShowInLegendOnce(chart, shade, outageNamed);
        AddLine(m_outages,
                Minute(cut.start) + "  " +
                    (cut.ongoing ? QString("still off")
                                 : QString::fromStdString(PowerCut::Duration(std::chrono::seconds(
                                                              cut.end - cut.start)) +
                                                          WhatItTook(cut.end))));
    }

    for (int i = 0; i < 2; ++i) {
        // Starts anew for each pack, so both get a legend entry of their own.
        bool named = false;
        for (const history::ChartData::Line& line : data.packs[i]) {
            // Every piece of a pack's line becomes a separate series, because a single one would
            // join the points across a gap.
            auto* series = new QLineSeries;
            series->setName(i == 0 ? "Pack A" : "Pack B");
            QPen pen(kPackColours[static_cast<std::size_t>(i)]);
            pen.setWidth(2);
            series->setPen(pen);
            for (const history::ChartData::Point& point : line) {
                series->append(ChartTime(point.time), point.capacity);
            }
            attach(series);
            ShowInLegendOnce(chart, series, named);
        }
    }
}

std::string CHistoryWindow::WhatItTook(std::time_t end) const {
    // The cut's own summary, logged as DC input returned (within the minute the rows end
    // in): "; A 96 % → 71 % (10.2 Wh), B 95 % → 68 % (10.9 Wh)".
    for (const history::StoredEvent& back : m_returns) {
        // For a cut ending at 600 this accepts times from 540 to 719, since rows are a minute
        // apart while events carry their own time. The first match is used.
        if (back.time >= end - 60 && back.time < end + 120) {
            // The separator is kept, so the result can be appended directly to the duration; a
            // line without one adds nothing.
            const std::size_t packs = back.text.find("; ");
            return packs == std::string::npos ? std::string() : back.text.substr(packs);
        }
    }
    return {};
}

void CHistoryWindow::ShowValuesAt(const QPointF& value) {
    // Chart values are in milliseconds, rows in seconds. For t = 1000 the search starts at 970 and
    // finds the row of minute 1020, which is accepted because it is not after 1030. The binary
    // search needs m_rows in ascending order.
    const std::time_t t = static_cast<std::time_t>(value.x() / 1000.0);
    const auto nearest = std::lower_bound(
        m_rows.begin(), m_rows.end(), t - 30,
        [](const history::MinuteRow& row, std::time_t at) { return row.minute < at; });
    // No row within half a minute either way: a gap is named as such instead of showing a
    // neighbour's values.
    if (nearest == m_rows.end() || nearest->minute > t + 30) {
        m_readOut->setText(Minute(t) + "  no reading");
        return;
    }
    // dcInput may hold no value, so "unknown" is kept apart from "off".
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
    for (QChartView* view : {m_chartView, static_cast<QChartView*>(m_health)}) {
        if (watched != view->viewport() || event->type() != QEvent::MouseMove) {
            continue;
        }
        const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
        QChart* chart = view->chart();
        // The position goes from viewport pixels to the scene and from there into the chart item,
        // the coordinates plotArea and mapToValue work in.
        const QPointF inChart = chart->mapFromScene(view->mapToScene(at));
        // Over the title, legend or axis labels the read-out keeps its last text.
        if (!chart->plotArea().contains(inChart)) {
            continue;
        }
        if (view == m_chartView) {
            ShowValuesAt(chart->mapToValue(inChart));
        } else {
            m_readOut->setText(m_health->ValuesAt(chart->mapToValue(inChart)));
        }
    }
    // The event is passed on even when used here, so the chart view still handles it.
    return QWidget::eventFilter(watched, event);
}

}  // namespace korvel
