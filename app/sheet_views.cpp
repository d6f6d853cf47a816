/*
 * Turns view calls into closures that run later on this object's own thread, where the sheet may
 * be touched. Each closure owns copies of its arguments, so the caller's strings and models may
 * change or go as soon as the call returns. Queue carries them all; QueueToSettingPage adds a step
 * that picks out the setting pages, and notices travel as balloons. Nothing comes back to the
 * caller, not even whether the sheet was still there.
 */
#include "app/sheet_views.h"

#include "controls/qt_colour.h"
#include "monitor/alarm_rules.h"
#include "pages/setting_page.h"
#include "resources/resource_library.h"

namespace korvel {

namespace {

// The tray takes printf-style tooltips; the monitor gives the text as shown.
QString AsTooltipFormat(const std::string& text) {
    // "Load 80%" becomes "Load 80%%", which printf-style formatting turns back into "Load 80%".
    return QString::fromStdString(text).replace("%", "%%");
}

}  // namespace

SheetViews::SheetViews(CPellamSheet* sheet) : m_sheet(sheet) {}

template <typename Apply>
void SheetViews::Queue(Apply apply) {
    // Queued even when the caller is already on this thread, so calls keep their order. With this
    // object as the context, calls still pending when it is destroyed are dropped.
    QMetaObject::invokeMethod(
        this,
        [this, apply = std::move(apply)] {
            // Tested when the call runs, not when it is queued: the QPointer turns null once the
            // sheet is destroyed, and a late call then does nothing.
            if (m_sheet != nullptr) {
                apply(*m_sheet);
            }
        },
        Qt::QueuedConnection);
}

template <typename Apply>
void SheetViews::QueueToSettingPage(Apply apply) {
    Queue([apply = std::move(apply)](CPellamSheet& sheet) {
        for (SheetPage* page : sheet.Pages()) {
            // Pages of other types are skipped, so without a setting page the call has no effect.
            if (auto* setting = dynamic_cast<CSettingPage*>(page)) {
                apply(*setting);
            }
        }
    });
}

void SheetViews::SelectPortItem(int index) {
    QueueToSettingPage([index](CSettingPage& page) { page.SelectPortItem(index); });
}

void SheetViews::SetPortStatus(const std::string& text, Rgb colour) {
    QueueToSettingPage([text = QString::fromStdString(text), colour](CSettingPage& page) {
        page.SetPortStatus(text, ToQColor(colour));
    });
}

void SheetViews::ShowPortSelection(bool show) {
    QueueToSettingPage([show](CSettingPage& page) { page.ShowPortSelection(show); });
}

void SheetViews::ShowOptionState(ModuleOption option, bool on) {
    QueueToSettingPage([option, on](CSettingPage& page) { page.ShowOptionState(option, on); });
}

void SheetViews::SetPortIndicatorPicture(int picture) {
    QueueToSettingPage([picture](CSettingPage& page) { page.SetPortIndicatorPicture(picture); });
}

void SheetViews::ApplyLayout(const SheetLayout& layout) {
    Queue([layout](CPellamSheet& sheet) { sheet.ApplyLayout(layout); });
}

void SheetViews::ApplyDisplay(const DisplayModel& model) {
    Queue([model](CPellamSheet& sheet) { sheet.ApplyDisplay(model); });
}

void SheetViews::ShowNotice(const std::string& text, Notice kind) {
    // The desktop's notice may be missed; the log's line reaches the journal as well.
    ShowBalloon(AlarmRules::kBalloonTitle, text,
                IsWarning(kind) ? TrayView::kWarning : TrayView::kInformation,
                TrayView::kNoticeTimeoutMs);
}

void SheetViews::SetTrayIcon(int icon, const std::string& tooltip) {
    // The tooltip is escaped by the caller's thread, but the icon is looked up inside the closure,
    // on the user-interface thread.
    Queue([icon, tooltip = AsTooltipFormat(tooltip)](CPellamSheet& sheet) {
        sheet.TrayIcon().SetIcon(ResourceLibrary::Icon(icon));
        sheet.TrayIcon().SetTooltipText(tooltip);
    });
}

void SheetViews::ShowBalloon(const std::string& title, const std::string& text, int iconKind,
                             int timeoutMs) {
    Queue([title = QString::fromStdString(title), text = QString::fromStdString(text), iconKind,
           timeoutMs](CPellamSheet& sheet) {
        sheet.TrayIcon().ShowBalloon(title, text, iconKind, timeoutMs);
    });
}

void SheetViews::HideBalloon() {
    Queue([](CPellamSheet& sheet) { sheet.TrayIcon().HideBalloon(); });
}

void SheetViews::PopUp() {
    Queue([](CPellamSheet& sheet) { sheet.PopUp(); });
}

}  // namespace korvel
