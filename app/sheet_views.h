#pragma once

#include <QObject>
#include <QPointer>

#include "app/pellam_sheet.h"
#include "monitor/monitor_view.h"
#include "monitor/option_view.h"
#include "monitor/tray_view.h"

namespace korvel {

// The window front's views as the monitor and alarm threads see them: every call is handed
// to the user-interface thread and applied to the sheet there, in order, without waiting.
class SheetViews final : public QObject,
                         public MonitorView,
                         public TrayView,
                         public SheetView,
                         public OptionView {
    Q_OBJECT

public:
    explicit SheetViews(CPellamSheet* sheet);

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
    // OptionView
    void ShowOptionState(ModuleOption option, bool on) override;

private:
    template <typename Apply>
    void Queue(Apply apply);
    template <typename Apply>
    void QueueToSettingPage(Apply apply);

    QPointer<CPellamSheet> m_sheet;
};

}  // namespace korvel
