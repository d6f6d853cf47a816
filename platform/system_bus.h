#pragma once

#include <systemd/sd-bus.h>

#include <cstring>
#include <memory>
#include <string>

namespace korvel {

struct SystemBusDeleter {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using SystemBusPtr = std::unique_ptr<sd_bus, SystemBusDeleter>;

// A connection of its own to the system bus for a call or two; nothing, with `problem`
// set, when there is no bus.
inline SystemBusPtr OpenSystemBus(std::string* problem) {
    sd_bus* bus = nullptr;
    if (const int r = sd_bus_open_system(&bus); r < 0) {
        *problem = std::string("no system bus: ") + std::strerror(-r);
        return nullptr;
    }
    return SystemBusPtr(bus);
}

}  // namespace korvel
