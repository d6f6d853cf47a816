#pragma once

#include <QChartView>
#include <QString>

#include <array>
#include <ctime>
#include <vector>

#include "history/history_store.h"

namespace korvel {

// Each pack's health over the last year as the history kept it, a point a day: the charge
// a full pack holds against the first count of that pack, with the share under which its
// replacement is advised drawn across, so that a pack wearing out shows as its line falling
// towards it.
class CHealthChart : public QChartView {
    Q_OBJECT

public:
    static constexpr std::time_t kSpan = 365 * 86400;
    static constexpr const char* kNothingCounted =
        "No pack counted yet: its health is known after a charge or discharge of 20 points";

    explicit CHealthChart(QWidget* parent = nullptr);

    // Reads the year up to `until` from `store` and draws it; false, with `error`, when the
    // history could not be read.
    bool Load(const history::HistoryStore& store, std::time_t until, history::StoreError* error);
    // Draws nothing, under `title`.
    void Clear(const QString& title);
    // The read-out for the point of the chart at `value`, in the chart's own coordinates:
    // each pack's figures of that day, or the last day before it that had them.
    QString ValuesAt(const QPointF& value) const;

    const std::array<std::vector<history::GaugePoint>, 2>& Trend() const { return m_trend; }

private:
    void Draw(std::time_t since, std::time_t until);

    std::array<std::vector<history::GaugePoint>, 2> m_trend;
};

}  // namespace korvel
