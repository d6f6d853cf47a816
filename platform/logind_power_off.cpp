#include "platform/logind_power_off.h"

#include <systemd/sd-bus.h>

#include <cstring>
#include <memory>
#include <string>

#include "platform/debug_trace.h"
#include "platform/logind.h"

namespace korvel {
namespace {

struct BusDeleter {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using BusPtr = std::unique_ptr<sd_bus, BusDeleter>;

BusPtr OpenSystemBus() {
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) {
        return nullptr;
    }
    return BusPtr(bus);
}

}  // namespace

bool LogindPowerOff::EnableShutdownPrivilege() {
    BusPtr bus = OpenSystemBus();
    if (!bus) {
        DebugTrace::Emit("power-off: no system bus");
        return false;
    }
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    bool allowed = false;
    if (sd_bus_call_method(bus.get(), logind::kService, logind::kPath, logind::kManager,
                           "CanPowerOff", &error, &reply, "") >= 0) {
        const char* answer = nullptr;
        // "yes" needs nothing more; "challenge" would ask a user and is no use unattended.
        if (sd_bus_message_read(reply, "s", &answer) >= 0 && answer != nullptr) {
            allowed = std::strcmp(answer, "yes") == 0;
            DebugTrace::Emit(std::string("power-off: CanPowerOff = ") + answer);
        }
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return allowed;
}

bool LogindPowerOff::RequestPowerOff() {
    BusPtr bus = OpenSystemBus();
    if (!bus) {
        return false;
    }
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const int result = sd_bus_call_method(bus.get(), logind::kService, logind::kPath,
                                          logind::kManager, "PowerOff", &error, nullptr, "b", 0);
    sd_bus_error_free(&error);
    return result >= 0;
}

}  // namespace korvel
