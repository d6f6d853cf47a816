#pragma once

#include <systemd/sd-bus.h>

#include <functional>
#include <vector>

#include "bus/monitor_bus_service.h"

namespace korvel::bus {

// One property of the monitor's object: how it goes on the wire, and whether two published
// states show it the same (the service announces only what changed).
struct BusProperty {
    const char* name;
    std::function<int(sd_bus_message*, const MonitorBusService::Published&)> append;
    std::function<bool(const MonitorBusService::Published&, const MonitorBusService::Published&)>
        same;
};

// Every property of the object, in the interface description's order.
const std::vector<BusProperty>& BusProperties();

}  // namespace korvel::bus
