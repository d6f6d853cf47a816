/*
 * Creates the pages and hands them to the sheet, then connects the bus viewer to both through
 * callbacks and ties its connection to the event loop.
 */
#include "app/viewer_front.h"

#include "pages/battery_a_page.h"
#include "pages/battery_b_page.h"
#include "pages/status_page.h"

namespace korvel {

// Members initialise in the header's declaration order, so the three page pointers must stay
// declared before m_sheet, whose page list reads them.
ViewerFront::ViewerFront(std::unique_ptr<bus::BusConnection> connection)
    : m_setting(new CSettingPage),
      m_lan(new CLANSettingPage),
      m_about(new CInfoPage),
      // The alarm rules, and their pop-up, run in the service.
      m_sheet(m_log,
              {new CStatusPage, new CBatteryAPage, new CBatteryBPage, m_lan, m_setting, m_about},
              [] {}) {
    m_sheet.OnInitDialog();
    // The callbacks capture this and use m_setting, m_sheet and m_about; m_viewer is declared
    // after them, so it is destroyed first.
    m_viewer.emplace(
        bus::MonitorBusViewer::Parts{
            .view = m_views,
            .tray = m_views,
            .log = m_log,
            .options = m_setting,
            .showThreshold = [this](std::int32_t percent) { m_setting->ShowThreshold(percent); },
            .historyFile = [this](const std::string& file) { m_sheet.SetHistoryFile(file); },
            .presence =
                [this](bool present) {
                    m_about->ShowMode(present ? bus::MonitorBusViewer::kWatched
                                              : bus::MonitorBusViewer::kUnknown);
                }},
        std::move(connection));
    // Needs the viewer emplaced above; as the last member, m_source is destroyed before the
    // viewer.
    m_source.emplace(m_viewer->Connection());
    m_setting->Connect(*m_viewer);
    m_lan->Connect(*m_viewer);
}

}  // namespace korvel
