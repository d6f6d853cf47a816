#pragma once

#include <cstdio>
#include <mutex>
#include <string>

#include "monitor/monitor_view.h"
#include "monitor/sys_log.h"
#include "monitor/tray_view.h"
#include "platform/journal.h"

namespace korvel {

// Which of the headless front's streams are the journal's.
struct JournalStreams {
    bool out = false;
    bool err = false;
};

// The headless front's views: what a window would show becomes lines of text. Log lines,
// tray changes, notices and the module's layout go to `out`; message boxes go to `err`
// and the system journal.
//
// Under systemd, where a stream is the journal, each line carries its priority as a
// "<N>" prefix, and what the journal has already (the log's lines and the message boxes,
// sent as structured entries) or what no one at a server reads (the tray's icon, notices
// and pop-ups) is left out, so that each event is in the journal once.
class TextViews final : public MonitorView, public TrayView, public SheetView, public LogView {
public:
    // `program` names the lines on `err`: korvel-monitord, or korvel-monitor --headless.
    TextViews(std::FILE* out, std::FILE* err, std::string program, JournalStreams journal = {});

    // MonitorView
    void SelectPortItem(int index) override;
    void SetPortStatus(const std::string& text, Rgb colour) override;
    void ApplyLayout(const SheetLayout& layout) override;
    void ShowPortSelection(bool show) override;
    void SetPortIndicatorPicture(int picture) override;
    void ApplyDisplay(const DisplayModel& model) override;
    void ShowNotice(const std::string& text, Notice kind) override;
    // TrayView
    void SetTrayIcon(int icon, const std::string& tooltip) override;
    void ShowBalloon(const std::string& title, const std::string& text, int iconKind,
                     int timeoutMs) override;
    void HideBalloon() override;
    // SheetView
    void PopUp() override;
    // LogView
    void AddLine(const std::string& line, int mark) override;
    void SelectLastLine() override;

    void MessageBox(const std::string& text, const std::string& caption);
    void Note(const std::string& text);

private:
    // `priority`: syslog's (Journal::kInfo, …), for the journal's prefix.
    void Print(const std::string& text, int priority = Journal::kInfo);

    std::FILE* m_out;
    std::FILE* m_err;
    std::string m_program;
    JournalStreams m_journal;
    std::mutex m_mutex;
    std::string m_lastTooltip;
    std::string m_lastPortStatus;
};

}  // namespace korvel
