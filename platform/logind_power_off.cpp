/*
 * Asks logind over the system bus to power the machine off. Request opens a connection, goes on
 * only if CanPowerOff answers exactly "yes", and then calls PowerOff on the same connection; a
 * failure at any step becomes a refusal with its reason. CanPowerOff runs the same query alone, on
 * a connection of its own.
 */
#include "platform/logind_power_off.h"

#include <systemd/sd-bus.h>

#include <cstring>
#include <memory>
#include <string>

#include "platform/logind.h"
#include "platform/system_bus.h"

namespace korvel {
namespace {

constexpr const char* kWay = "logind";

// sd-bus's error of a failed call, released on every path.
class CallError {
public:
    ~CallError() { sd_bus_error_free(&error); }
    // `result` is the negative errno value sd-bus returned; it is used when the error holds no
    // name of its own.
    std::string Describe(int result) const {
        if (sd_bus_error_is_set(&error)) {
            return std::string(error.name) +
                   (error.message != nullptr ? std::string(": ") + error.message : std::string());
        }
        return std::strerror(-result);
    }

    // Has to start out as null, since the destructor frees it even if no call ever filled it.
    sd_bus_error error = SD_BUS_ERROR_NULL;
};

Expected<std::string> AskCanPowerOff(sd_bus* bus) {
    CallError error;
    sd_bus_message* reply = nullptr;
    const int r = sd_bus_call_method(bus, logind::kService, logind::kPath, logind::kManager,
                                     "CanPowerOff", &error.error, &reply, "");
    const char* answer = nullptr;
    const bool read = r >= 0 && sd_bus_message_read(reply, "s", &answer) >= 0;
    // `answer` points into the reply, so it is copied before the unref. A reply that cannot be
    // read gives "", which Request refuses like any answer but "yes".
    const std::string can = read && answer != nullptr ? answer : "";
    sd_bus_message_unref(reply);
    if (r < 0) {
        return Failure{.reason = "CanPowerOff failed: " + error.Describe(r)};
    }
    return can;
}

}  // namespace

Expected<std::string> LogindPowerOff::CanPowerOff() {
    const Expected<SystemBusPtr> bus = OpenSystemBus();
    if (!bus) {
        return bus.Error();
    }
    return AskCanPowerOff(bus->get());
}

PowerOffAnswer LogindPowerOff::Request() {
    const Expected<SystemBusPtr> bus = OpenSystemBus();
    if (!bus) {
        return PowerOffAnswer::Refused(kWay, bus.Error().Describe());
    }
    if (const Expected<std::string> can = AskCanPowerOff(bus->get()); !can) {
        return PowerOffAnswer::Refused(kWay, can.Error().reason);
    } else if (*can != "yes") {
        return PowerOffAnswer::Refused(kWay, "CanPowerOff answers \"" + *can + "\"");
    }
    CallError error;
    // The 0 is PowerOff's boolean argument, false: no interactive authorization.
    const int r = sd_bus_call_method(bus->get(), logind::kService, logind::kPath, logind::kManager,
                                     "PowerOff", &error.error, nullptr, "b", 0);
    if (r < 0) {
        return PowerOffAnswer::Refused(kWay, "PowerOff failed: " + error.Describe(r));
    }
    // Taken means that logind accepted the call, not that the machine is already down.
    return PowerOffAnswer::Taken(kWay);
}

}  // namespace korvel
