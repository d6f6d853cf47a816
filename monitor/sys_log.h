#pragma once

#include <cstddef>
#include <ctime>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "monitor/log_event.h"

namespace korvel {

// One line of the log with its mark: 0 notice, 1 warning (2 error, unused).
struct LogEntry {
    std::string line;
    int mark = 0;
    friend bool operator==(const LogEntry&, const LogEntry&) = default;
};

// The log window's list as the writers see it (the window or a text front).
class LogView {
public:
    virtual ~LogView() = default;
    virtual void AddLine(const std::string& line, int mark) = 0;
    virtual void SelectLastLine() = 0;
};

// The system log without its window: the time stamp, the line format and the run's newest
// lines (the history database keeps them all; a month of a flapping cable would not fit in
// memory). Writers on several threads are serialised, so lines reach the view and the
// history in one order.
class CSysLog {
public:
    static constexpr int kNotice = 0;
    static constexpr int kWarning = 1;
    // About 1.6 MB of lines: days of a flapping cable, months of a quiet module.
    static constexpr std::size_t kKeptLines = 10000;
    // The longest text of a line, in bytes: a longer one is cut, with "…".
    static constexpr std::size_t kMaxText = 4096;

    using TimeSource = std::function<std::time_t()>;
    // Hears every line after it is written, on the writer's thread and under the log's
    // lock, so listeners see the lines in the log's order. A listener must return quickly
    // and never write to the log itself.
    using Listener = std::function<void(const LogEvent&)>;

    explicit CSysLog(
        TimeSource now = [] { return std::time(nullptr); }, std::size_t keptLines = kKeptLines);

    // "%d/%02d/%02d   -  %02d:%02d:%02d\n" from the local date and time; in the hour the
    // clocks go back, with the offset before the line break ("... 02:30:00 +02:00\n").
    std::string FormatTimestamp() const;
    static std::string FormatTimestamp(std::time_t time);
    // Keeps the newest `keptLines` lines.
    void AppendHistory(const std::string& line, int mark);
    void ClearHistory();
    std::vector<LogEntry> History() const;
    // How many of the run's lines are no longer in History().
    std::size_t EarlierLines() const;
    std::size_t KeptLines() const { return m_keptLines; }

    // The view, or none while no window shows the log; lines then go to the history alone.
    void SetView(LogView* view);
    // Sets the view and returns the history as it stands, in one step: every line is then
    // either in the returned copy or reaches the view, never both and never neither.
    // `earlier`, if given, is set to EarlierLines() at that step.
    std::vector<LogEntry> AttachView(LogView* view, std::size_t* earlier = nullptr);
    // Writes "   " + time stamp + "   " + text: to the view, to the history, then selects
    // the last line; then the listeners hear of it.
    void Write(LogEvent event);
    // A line another log wrote (a viewer's copy of the service's): to the view and the
    // history as Write's, but not to the listeners, which hear this program's own lines.
    void CopyLine(const std::string& line, int mark);
    // A line about nothing in particular (EventKind::kNote).
    void WriteLine(const std::string& text, int mark);
    // Any time; the listener's number, for RemoveListener.
    std::size_t AddListener(Listener listener);
    // Once it returns, the listener is not running and is never called again.
    void RemoveListener(std::size_t number);

private:
    // To the view and the history, under the write lock.
    void Show(const std::string& line, int mark);

    TimeSource m_now;
    const std::size_t m_keptLines;
    mutable std::mutex m_historyMutex;
    std::deque<LogEntry> m_history;
    std::size_t m_earlier = 0;
    std::mutex m_writeMutex;
    LogView* m_view = nullptr;
    std::vector<Listener> m_listeners;
};

}  // namespace korvel
