/*
 * Warns logged-in users through logind, or through the wall program when a logind step fails. Warn
 * returns an empty Failure as soon as one way works, and both reasons when neither does. A
 * schedule that logind accepted is remembered in m_scheduled, and Cancel acts only on that. The
 * bus connection is opened anew for each use and closed when it goes out of scope.
 */
#include "platform/wall_warning.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <utility>

#include "platform/logind.h"
#include "platform/program_run.h"
#include "platform/system_bus.h"

namespace korvel {
namespace {

// Calls a logind method; nothing, or what went wrong.
template <typename... Args>
std::string CallLogind(sd_bus* bus, const char* method, const char* types, Args... args) {
    // The args pass through C varargs, so their types must match the signature exactly: "b" reads
    // an int, "t" a 64-bit integer.
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const int r = sd_bus_call_method(bus, logind::kService, logind::kPath, logind::kManager, method,
                                     &error, nullptr, types, args...);
    std::string problem;
    if (r < 0) {
        problem = std::string(method) + " failed: " +
                  (sd_bus_error_is_set(&error) && error.message != nullptr ? error.message
                                                                           : std::strerror(-r));
    }
    // Runs on success too, and only after problem has copied the message, which this releases.
    sd_bus_error_free(&error);
    return problem;
}

}  // namespace

std::string WallWarning::ScheduleWithLogind(const std::string& text, std::chrono::seconds in) {
    const Expected<SystemBusPtr> bus = OpenSystemBus();
    if (!bus) {
        return bus.Error().Describe();
    }
    std::string problem = CallLogind(bus->get(), "SetWallMessage", "sb", text.c_str(), 1);
    if (!problem.empty()) {
        return problem;
    }
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // Microseconds since the epoch: at 1000 s and 500000 ns, with 60 s to go, 1060 * 1000000 + 500
    // = 1060000500.
    const std::uint64_t when = static_cast<std::uint64_t>(now.tv_sec + in.count()) * 1000000u +
                               static_cast<std::uint64_t>(now.tv_nsec / 1000);
    problem = CallLogind(bus->get(), "ScheduleShutdown", "st", "dry-poweroff", when);
    m_scheduled = problem.empty();
    return problem;
}

Failure WallWarning::Warn(const std::string& text, std::chrono::seconds in) {
    const std::string logind = ScheduleWithLogind(text, in);
    if (logind.empty()) {
        return {};
    }
    const ProgramOutcome wall = RunProgram({m_wallProgram}, text + "\n", std::chrono::seconds(10));
    if (wall.Succeeded()) {
        return {};
    }
    return {.reason = "logind: " + logind + "; " + m_wallProgram + ": " + wall.Describe()};
}

void WallWarning::Cancel() {
    // The flag is cleared before the bus is tried, so a second Cancel with no new schedule in
    // between does nothing.
    if (!std::exchange(m_scheduled, false)) {
        return;
    }
    if (const Expected<SystemBusPtr> bus = OpenSystemBus()) {
        CallLogind(bus->get(), "CancelScheduledShutdown", "");
    }
}

}  // namespace korvel
