/*
 * Talks to the monitor with blocking calls, each operation on a system bus connection of its own
 * that closes when it returns. Read and History treat a missing bus or monitor as an ordinary
 * answer, an empty optional or false; Drill and NewPack, which need a monitor, report it as a
 * failure through MonitorBus. Those two go on through AdministratorCall, which lets polkit ask for
 * a password. A reply owns the strings and descriptors read from it, so they are copied or used up
 * while it is held.
 */
#include "bus/monitor_bus_client.h"

#include <systemd/sd-bus.h>

#include <unistd.h>

#include <cerrno>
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

// An error reply brings a message; a failure while reading a reply may leave none, and then the
// negative errno is turned round: r = -EBADMSG gives strerror(EBADMSG). Call it before
// sd_bus_error_free, which releases the message.
std::string Describe(const sd_bus_error& error, int r) {
    return error.message != nullptr ? error.message : std::strerror(-r);
}

using Bus = std::unique_ptr<sd_bus, BusUnref>;
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

// The system bus, with the monitor on it; why not.
Expected<Bus> MonitorBus() {
    sd_bus* raw = nullptr;
    if (const int r = sd_bus_open_system(&raw); r < 0) {
        return Failure::OfErrno("no system bus", -r);
    }
    Bus bus(raw);
    // With no credentials asked for, this just tests that the name has an owner; a negative result
    // of whatever kind is reported as no monitor.
    if (sd_bus_get_name_creds(bus.get(), kService, 0, nullptr) < 0) {
        return Failure{.reason = "no monitor on the system bus (is korvel-monitord running?)"};
    }
    return bus;
}

// A call of an administrator's method (arguments put in by `append`), for which the
// administrator at a terminal may be asked for a password; sd-bus's result, the reply in
// `reply` and the error in `failure`.
template <typename Append>
int AdministratorCall(sd_bus* bus, const char* method, Append append, std::uint64_t timeoutUs,
                      sd_bus_error* failure, Message& reply) {
    // Stays null if the message cannot be made; the steps below are then skipped, reply ends up
    // empty and the first negative result is returned.
    sd_bus_message* made = nullptr;
    int r = sd_bus_message_new_method_call(bus, &made, kService, kPath, kInterface, method);
    Message call(made);
    if (r >= 0) {
        r = append(made);
    }
    if (r >= 0) {
        // Must come before the call, as a message that was sent can no longer be changed.
        r = sd_bus_message_set_allow_interactive_authorization(made, 1);
    }
    sd_bus_message* answer = nullptr;
    if (r >= 0) {
        r = sd_bus_call(bus, made, timeoutUs, failure, &answer);
    }
    reply.reset(answer);
    return r;
}

}  // namespace

Expected<std::optional<MonitorBusClient::Reading>> MonitorBusClient::Read() {
    sd_bus* raw = nullptr;
    if (sd_bus_open_system(&raw) < 0) {
        return std::optional<Reading>();  // no bus, so no monitor on it
    }
    std::unique_ptr<sd_bus, BusUnref> bus(raw);
    if (sd_bus_get_name_creds(bus.get(), kService, 0, nullptr) < 0) {
        return std::optional<Reading>();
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
        // A result of 0 marks the end of the array and lets the steps below go on; a negative one
        // ends the loop as an error. name and text point into the reply, so the reading keeps
        // copies.
        while (r >= 0 && (r = sd_bus_message_read(reply, "(ss)", &name, &text)) > 0) {
            reading.variables.emplace_back(name, text);
        }
    }
    // sd-bus stores a 'b' into an int, hence not a bool.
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
        Failure why{.reason = "cannot read the monitor on the system bus: " + Describe(failure, r)};
        sd_bus_error_free(&failure);
        return why;
    }
    reading.answering = answering != 0;
    reading.unreachable = unreachable != nullptr ? unreachable : "";
    // The string was allocated by sd-bus for the caller to free.
    std::free(unreachable);
    char* configuration = nullptr;
    // The result is kept out of r: when this property cannot be read, the reading is still
    // returned, with configuration empty.
    if (sd_bus_get_property_string(bus.get(), kService, kPath, kInterface, "ConfigurationProblem",
                                   &failure, &configuration) >= 0) {
        reading.configuration = configuration != nullptr ? configuration : "";
    }
    sd_bus_error_free(&failure);
    std::free(configuration);
    return std::optional<Reading>(std::move(reading));
}

}  // namespace korvel::bus

namespace korvel::bus {

Expected<bool> MonitorBusClient::History(bool events, std::int64_t since, std::int64_t until,
                                         const std::string& format, std::FILE* out) {
    sd_bus* raw = nullptr;
    if (sd_bus_open_system(&raw) < 0) {
        return false;
    }
    std::unique_ptr<sd_bus, BusUnref> bus(raw);
    if (sd_bus_get_name_creds(bus.get(), kService, 0, nullptr) < 0) {
        return false;
    }
    sd_bus_error failure = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_call_method(bus.get(), kService, kPath, kInterface, "History", &failure, &reply,
                               "bxxs", events ? 1 : 0, since, until, format.c_str());
    // The descriptor read below is lent by this message and closed with it, so the message must
    // outlive the read loop.
    std::unique_ptr<sd_bus_message, MessageUnref> owned(reply);
    int fd = -1;
    if (r >= 0) {
        r = sd_bus_message_read(reply, "h", &fd);
    }
    if (r < 0) {
        Failure why{.reason = "the monitor could not give its history: " + Describe(failure, r)};
        sd_bus_error_free(&failure);
        return why;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return Failure::OfErrno("cannot read the monitor's history", errno);
        }
        // End of the pipe: the writer has closed its end. An export that stopped short ends this
        // way too, and it is the monitor's log that tells the difference.
        if (n == 0) {
            return true;
        }
        std::fwrite(buffer, 1, static_cast<std::size_t>(n), out);
    }
}

Expected<MonitorBusClient::DrillAnswer> MonitorBusClient::Drill(bool sendFsd) {
    Expected<Bus> bus = MonitorBus();
    if (!bus) {
        return bus.Error();
    }
    sd_bus_error failure = SD_BUS_ERROR_NULL;
    Message reply;
    // The drill waits for the hooks and the clients: minutes, not sd-bus's 25 s.
    constexpr std::uint64_t kDrillTimeoutUs = 15ull * 60 * 1000000;
    int r = AdministratorCall(
        bus->get(), "Drill",
        [sendFsd](sd_bus_message* m) { return sd_bus_message_append(m, "b", sendFsd ? 1 : 0); },
        kDrillTimeoutUs, &failure, reply);
    int passed = 0;
    const char* report = nullptr;
    if (r >= 0) {
        r = sd_bus_message_read(reply.get(), "bs", &passed, &report);
    }
    if (r < 0) {
        Failure why{.reason = "the monitor ran no drill: " + Describe(failure, r)};
        sd_bus_error_free(&failure);
        return why;
    }
    // A drill that ran but did not pass is no failure here: it comes back with passed false and
    // its report, copied before the reply goes.
    return DrillAnswer{.passed = passed != 0, .report = report};
}

Failure MonitorBusClient::NewPack(const std::string& pack) {
    Expected<Bus> bus = MonitorBus();
    if (!bus) {
        return bus.Error();
    }
    sd_bus_error failure = SD_BUS_ERROR_NULL;
    Message reply;
    // The time-out 0 means sd-bus's default. Names other than "A" and "B" are refused by the
    // service, whose message then lands in the reason.
    const int r = AdministratorCall(
        bus->get(), "NewPack",
        [&pack](sd_bus_message* m) { return sd_bus_message_append(m, "s", pack.c_str()); }, 0,
        &failure, reply);
    if (r < 0) {
        Failure why{.reason = "the monitor did not take the new pack: " + Describe(failure, r)};
        sd_bus_error_free(&failure);
        return why;
    }
    return {};
}

}  // namespace korvel::bus
