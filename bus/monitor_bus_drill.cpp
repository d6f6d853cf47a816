/*
 * Runs a power-off drill for a bus caller and answers when it has finished. Drill reads the
 * argument and asks polkit; RunDrill starts the drill and replies later from the loop, with
 * m_drillBusy keeping a second one out meanwhile.
 */
#include <systemd/sd-bus.h>

#include "bus/bus_names.h"
#include "bus/monitor_bus_service.h"

namespace korvel::bus {

int MonitorBusService::Drill(sd_bus_message* call, void* self, sd_bus_error* error) {
    int sendFsd = 0;
    if (const int r = sd_bus_message_read(call, "b", &sendFsd); r < 0) {
        return r;
    }
    MonitorBusService* service = Self(self);
    // Checked before polkit, so nobody is asked for a password in vain.
    if (!service->m_parts.drill) {
        return sd_bus_error_set(error, kErrorFailed, "this monitor runs no power-off drill");
    }
    service->WhenAllowed(call, kActionDrill,
                         [service, call, sendFsd] { service->RunDrill(call, sendFsd != 0); });
    return 1;
}

void MonitorBusService::RunDrill(sd_bus_message* call, bool sendFsd) {
    // Tested after polkit's answer because several calls can be waiting for one at once.
    if (m_drillBusy) {
        sd_bus_reply_method_errorf(call, kErrorBusy, "a power-off drill is running already");
        return;
    }
    m_drillBusy = true;
    Said(std::string("A power-off drill") + (sendFsd ? " with FSD to the network clients" : "") +
             " asked",
         call);
    // WhenAllowed drops its reference when this returns, and the drill can outlast that. The
    // posted work gives this one back even when the service is gone.
    sd_bus_message_ref(call);
    m_parts.drill(sendFsd, [this, alive = m_alive, call](Expected<PowerOffDrill::Report> report) {
        m_parts.loop.Post([this, alive, call, report = std::move(report)] {
            if (*alive) {
                m_drillBusy = false;
                if (report) {
                    sd_bus_reply_method_return(call, "bs", report->Passed() ? 1 : 0,
                                               report->Text().c_str());
                } else {
                    sd_bus_reply_method_errorf(call, kErrorFailed, "%s",
                                               report.Error().Describe().c_str());
                }
            }
            sd_bus_message_unref(call);
        });
    });
}

}  // namespace korvel::bus
