#pragma once

#include <memory>
#include <optional>

#include "app/pellam_sheet.h"
#include "app/qt_loop_source.h"
#include "app/sheet_views.h"
#include "bus/bus_connection.h"
#include "bus/monitor_bus_viewer.h"
#include "monitor/sys_log.h"
#include "pages/info_page.h"
#include "pages/lan_setting_page.h"
#include "pages/setting_page.h"

namespace korvel {

// The tray program as a viewer of the system service: the sheet, its tray and its log drawn
// from what the service publishes, and the pages' changes asked of it, all on the window's
// thread and its event loop.
class ViewerFront {
public:
    explicit ViewerFront(std::unique_ptr<bus::BusConnection> connection);

    CPellamSheet& Sheet() { return m_sheet; }
    CSysLog& Log() { return m_log; }
    bus::MonitorBusViewer& Viewer() { return *m_viewer; }
    CSettingPage& Setting() { return *m_setting; }
    CLANSettingPage& Lan() { return *m_lan; }
    CInfoPage& About() { return *m_about; }

private:
    CSysLog m_log;
    CSettingPage* m_setting;
    CLANSettingPage* m_lan;
    CInfoPage* m_about;
    CPellamSheet m_sheet;
    SheetViews m_views{&m_sheet};
    std::optional<bus::MonitorBusViewer> m_viewer;
    std::optional<QtLoopSource> m_source;
};

}  // namespace korvel
