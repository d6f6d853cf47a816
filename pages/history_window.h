#pragma once

#include <QChartView>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QWidget>

#include <ctime>
#include <filesystem>
#include <functional>
#include <vector>

#include "history/chart_data.h"
#include "history/history_store.h"

namespace korvel {

// The history over the last hour, day, week or month, read from the monitor's database
// (read-only, while the monitor writes it): both packs' capacity as a chart, the cuts of
// DC input shaded, a read-out of time and values under the pointer, and beside the chart
// the power cuts and the logged events of the stretch.
class CHistoryWindow : public QWidget {
    Q_OBJECT

public:
    enum Range { kHour, kDay, kWeek, kMonth };
    static constexpr const char* kSwitchedOff =
        "No history is kept: the monitor runs with --history-days 0";
    using TimeSource = std::function<std::time_t()>;

    // An empty `database`: the monitor keeps no history.
    explicit CHistoryWindow(
        std::filesystem::path database, TimeSource now = [] { return std::time(nullptr); });

    // Reads the stretch chosen and draws it.
    void Reload();
    // Reads another database from now on (a viewer learns the service's after it starts).
    void SetDatabase(std::filesystem::path database);
    void SetRange(Range range);
    // The read-out for a point of the chart, in the chart's own coordinates.
    void ShowValuesAt(const QPointF& value);

    QChart* Chart() const { return m_chartView->chart(); }
    QListWidget* Events() const { return m_events; }
    QListWidget* Outages() const { return m_outages; }
    QLabel* ReadOut() const { return m_readOut; }
    QComboBox* RangeBox() const { return m_range; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Draw(const history::ChartData& data, std::time_t since, std::time_t until);

    std::filesystem::path m_database;
    TimeSource m_now;
    QComboBox* m_range = nullptr;
    QChartView* m_chartView = nullptr;
    QLabel* m_readOut = nullptr;
    QListWidget* m_outages = nullptr;
    QListWidget* m_events = nullptr;
    std::vector<history::MinuteRow> m_rows;
};

}  // namespace korvel
