#pragma once

#include <systemd/sd-bus.h>

#include <memory>

#include "platform/expected.h"

namespace korvel {

struct SystemBusDeleter {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using SystemBusPtr = std::unique_ptr<sd_bus, SystemBusDeleter>;

// A connection of its own to the system bus for a call or two.
inline Expected<SystemBusPtr> OpenSystemBus() {
    sd_bus* bus = nullptr;
    if (const int r = sd_bus_open_system(&bus); r < 0) {
        return Failure::OfErrno("no system bus", r);
    }
    return SystemBusPtr(bus);
}

}  // namespace korvel
