#include "bus/monitor_bus_client.h"

#include <systemd/sd-bus.h>

#include <cstring>
#include <memory>

#include "bus/bus_names.h"

namespace korvel::bus {
namespace {

struct BusUnref {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageUnref {
    void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};

std::string Describe(const sd_bus_error& error, int r) {
    return error.message != nullptr ? error.message : std::strerror(-r);
}

}  // namespace

std::optional<MonitorBusClient::Reading> MonitorBusClient::Read(std::string* error) {
    error->clear();
    sd_bus* raw = nullptr;
    if (sd_bus_open_system(&raw) < 0) {
        return std::nullopt;  // no bus, so no monitor on it
    }
    std::unique_ptr<sd_bus, BusUnref> bus(raw);
    if (sd_bus_get_name_creds(bus.get(), kService, 0, nullptr) < 0) {
        return std::nullopt;
    }

    Reading reading;
    sd_bus_error failure = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_call_method(bus.get(), kService, kPath, kInterface, "VariableTexts", &failure,
                               &reply, "");
    std::unique_ptr<sd_bus_message, MessageUnref> variables(reply);
    if (r >= 0) {
        r = sd_bus_message_enter_container(reply, 'a', "(ss)");
        const char* name = nullptr;
        const char* text = nullptr;
        while (r >= 0 && (r = sd_bus_message_read(reply, "(ss)", &name, &text)) > 0) {
            reading.variables.emplace_back(name, text);
        }
    }
    int answering = 0;
    if (r >= 0) {
        r = sd_bus_get_property_trivial(bus.get(), kService, kPath, kInterface, "Answering",
                                        &failure, 'b', &answering);
    }
    char* unreachable = nullptr;
    if (r >= 0) {
        r = sd_bus_get_property_string(bus.get(), kService, kPath, kInterface, "UnreachableReason",
                                       &failure, &unreachable);
    }
    if (r < 0) {
        *error = "cannot read the monitor on the system bus: " + Describe(failure, r);
        sd_bus_error_free(&failure);
        return std::nullopt;
    }
    reading.answering = answering != 0;
    reading.unreachable = unreachable != nullptr ? unreachable : "";
    std::free(unreachable);
    return reading;
}

}  // namespace korvel::bus
