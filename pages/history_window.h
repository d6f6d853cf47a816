#pragma once

#include <QChartView>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QWidget>

#include <array>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <vector>

#include "history/chart_data.h"
#include "history/history_export.h"
#include "history/history_store.h"
#include "pages/health_chart.h"
#include "platform/failure.h"

namespace korvel {

// The history over the last hour, day, week or month, read from the monitor's database
// (read-only, while the monitor writes it): both packs' capacity as a chart, the cuts of
// DC input shaded, a read-out of time and values under the pointer, and beside the chart
// the power cuts and the logged events of the stretch; on a tab of its own each pack's
// health over the last year. While shown it follows the
// database as the monitor writes it, and it exports the stretch shown as CSV or JSON.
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

    // How often an open window looks for new minutes and events.
    static constexpr int kFollowMs = 5000;

    // Reads the stretch chosen and draws it.
    void Reload();
    // Reads the stretch again when the database has been written or a minute has passed
    // since the last read: what the window does on its own while shown.
    void Follow();
    // The readings or the events of the stretch shown, to the file at `path` (replaced
    // whole or left as it was); why not, when the history or the file cannot be.
    Failure Export(const QString& path, bool events, history::HistoryExport::Format format);
    // Sized to the screen under `over` and placed centred on it, all of it on that screen.
    void PlaceOver(const QRect& over);
    // Where a window of `size` goes centred on `over` and kept within `screen`.
    static QRect Placement(const QSize& size, const QRect& over, const QRect& screen);
    // Reads another database from now on (a viewer learns the service's after it starts).
    void SetDatabase(std::filesystem::path database);
    void SetRange(Range range);
    // The read-out for a point of the chart, in the chart's own coordinates.
    void ShowValuesAt(const QPointF& value);

    QChart* Chart() const { return m_chartView->chart(); }
    CHealthChart* Health() const { return m_health; }
    // Brings the capacity (0) or the health chart (1) to the front.
    void ShowChart(int tab) { m_charts->setCurrentIndex(tab); }
    QListWidget* Events() const { return m_events; }
    QListWidget* Outages() const { return m_outages; }
    QLabel* ReadOut() const { return m_readOut; }
    QComboBox* RangeBox() const { return m_range; }
    const QTimer& FollowTimer() const { return m_follow; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // What tells a read from the next that something changed: the rows of the stretch (how
    // many, and the last written) and the minute it ends in.
    struct Stamp {
        std::array<std::int64_t, 4> rows{};
        std::time_t minute = 0;
        bool operator==(const Stamp&) const = default;
    };

    void Draw(const history::ChartData& data, std::time_t since, std::time_t until);
    // The health chart, read again when it is in front and an hour has passed since its
    // last read: a year of minutes is a long read for a figure that moves by the day.
    void LoadHealth(const history::HistoryStore* store, const QString& unreadable);
    void OnExport();
    // What a cut that ended at `end` took from the packs, as its summary line said.
    std::string WhatItTook(std::time_t end) const;
    Stamp StampOf(const history::HistoryStore* store, std::time_t until) const;
    // A grey line in an empty list, saying the stretch holds nothing of its kind.
    void SayNone(QListWidget* list) const;

    std::filesystem::path m_database;
    TimeSource m_now;
    QComboBox* m_range = nullptr;
    QTabWidget* m_charts = nullptr;
    QChartView* m_chartView = nullptr;
    CHealthChart* m_health = nullptr;
    std::time_t m_healthRead = 0;  // when the health chart was last read; 0: not since a change
    QLabel* m_readOut = nullptr;
    QListWidget* m_outages = nullptr;
    QListWidget* m_events = nullptr;
    QPushButton* m_export = nullptr;
    QTimer m_follow;
    Stamp m_read;
    std::time_t m_since = 0;
    std::time_t m_until = 0;
    std::vector<history::MinuteRow> m_rows;
    std::vector<history::StoredEvent> m_returns;  // the stretch's dc-on lines
};

}  // namespace korvel
