/*
 * Keeps each pack's gauge points for the year in memory and draws them as percentage lines
 * alongside a dashed threshold. Load fills the vectors, then hands the same span to Draw; ValuesAt
 * answers from those vectors later without going back to the store, so the read-out agrees with
 * the lines. Its binary search needs the points in ascending time, and they are kept in the order
 * the store delivers them.
 */
#include "pages/health_chart.h"

#include <QDateTime>
#include <QDateTimeAxis>
#include <QLineSeries>
#include <QValueAxis>

#include <algorithm>

#include "monitor/battery_gauge.h"
#include "pages/chart_style.h"

namespace korvel {
namespace {

const QColor kThresholdColour(0xc0, 0x20, 0x20);

}  // namespace

CHealthChart::CHealthChart(QWidget* parent) : QChartView(new QChart(), parent) {
    setRenderHint(QPainter::Antialiasing);
    chart()->legend()->setAlignment(Qt::AlignBottom);
}

bool CHealthChart::Load(const history::HistoryStore& store, std::time_t until,
                        history::StoreError* error) {
    const std::time_t since = until - kSpan;
    for (int i = 0; i < 2; ++i) {
        auto& points = m_trend[static_cast<std::size_t>(i)];
        points.clear();
        if (!store.GaugeTrend(
                i, since, until + 60, [&](const history::GaugePoint& p) { points.push_back(p); },
                error)) {
            // Both packs are dropped even when only the second read failed, so ValuesAt cannot
            // answer from half a read. The lines drawn before stay until Clear.
            m_trend = {};
            return false;
        }
    }
    Draw(since, until);
    chart()->setTitle(m_trend[0].empty() && m_trend[1].empty() ? QString(kNothingCounted)
                                                               : QString());
    return true;
}

void CHealthChart::Clear(const QString& title) {
    m_trend = {};
    chart()->removeAllSeries();
    chart()->setTitle(title);
}

void CHealthChart::Draw(std::time_t since, std::time_t until) {
    QChart* chart = this->chart();
    chart->removeAllSeries();
    // removeAxis hands the axis back to the caller, so without the delete each redraw would leave
    // the old axes behind.
    for (QAbstractAxis* axis : chart->axes()) {
        chart->removeAxis(axis);
        delete axis;
    }
    auto* timeAxis = new QDateTimeAxis;
    timeAxis->setFormat("MMM yyyy");
    timeAxis->setRange(QDateTime::fromSecsSinceEpoch(since), QDateTime::fromSecsSinceEpoch(until));
    // A later count may find more than the first: the axis leaves room above it.
    int highest = 100;
    for (const auto& points : m_trend) {
        for (const history::GaugePoint& p : points) {
            // Health is in tenths of a percent and rounds up here: 1003 becomes 101.
            highest = std::max(highest, (p.health + 9) / 10);
        }
    }
    auto* healthAxis = new QValueAxis;
    // Rounds to tens with 5 to 14 points of room above the highest: 100 and 105 give 110, 106
    // gives 120.
    healthAxis->setRange(0, (highest + 14) / 10 * 10);
    healthAxis->setLabelFormat("%d %%");
    chart->addAxis(timeAxis, Qt::AlignBottom);
    chart->addAxis(healthAxis, Qt::AlignLeft);
    // A series can be attached to an axis only once both belong to the chart.
    const auto attach = [&](QLineSeries* series) {
        chart->addSeries(series);
        series->attachAxis(timeAxis);
        series->attachAxis(healthAxis);
    };

    auto* threshold = new QLineSeries;
    threshold->setName("Replace under");
    QPen dashed(kThresholdColour);
    dashed.setStyle(Qt::DashLine);
    threshold->setPen(dashed);
    threshold->append(ChartTime(since), BatteryGauge::kReplaceHealth);
    threshold->append(ChartTime(until), BatteryGauge::kReplaceHealth);
    attach(threshold);
    for (int i = 0; i < 2; ++i) {
        const auto& points = m_trend[static_cast<std::size_t>(i)];
        if (points.empty()) {
            continue;
        }
        auto* series = new QLineSeries;
        series->setName(i == 0 ? "Pack A" : "Pack B");
        QPen pen(kPackColours[static_cast<std::size_t>(i)]);
        pen.setWidth(2);
        series->setPen(pen);
        // A single day's figure is still a point to see.
        series->setPointsVisible(points.size() == 1);
        for (const history::GaugePoint& p : points) {
            series->append(ChartTime(p.time), p.health / 10.0);
        }
        attach(series);
    }
}

QString CHealthChart::ValuesAt(const QPointF& value) const {
    const std::time_t t = static_cast<std::time_t>(value.x() / 1000.0);
    QString text = QDateTime::fromSecsSinceEpoch(t).toString("yyyy-MM-dd");
    for (int i = 0; i < 2; ++i) {
        // Days are counted in UTC: t = 100000 lies in the day ending at 172799, and upper_bound
        // finds the first point after that second.
        const auto& points = m_trend[static_cast<std::size_t>(i)];
        // The figure in force then: the last day's before the pointer's day ended.
        const auto after = std::upper_bound(
            points.begin(), points.end(), t - t % 86400 + 86399,
            [](std::time_t at, const history::GaugePoint& p) { return at < p.time; });
        text += QString("  ") + (i == 0 ? "A " : "B ");
        // Nothing that early, or a pack with no points at all, where begin is also end; std::prev
        // below needs both ruled out.
        if (after == points.begin()) {
            text += "not counted";
            continue;
        }
        const history::GaugePoint& p = *std::prev(after);
        text += QString::number(p.health / 10.0, 'f', 1) + " % (" +
                QString::number(p.fullCharge / 1000.0, 'f', 2) + " Ah, " +
                QString::number(p.cycles / 100.0, 'f', 1) + " cycles)";
    }
    return text;
}

}  // namespace korvel
