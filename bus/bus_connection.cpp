/*
 * Opens an sd-bus connection and lets a poll loop drive it. Before a wait, Prepare adds the
 * descriptor with the wanted events and returns how long the loop may sleep; Dispatch then
 * processes messages without looking at the poll results, because sd-bus's own timeouts need
 * processing too. Both openers pass their handle to the object, whose destructor flushes, closes
 * and releases it.
 */
#include "bus/bus_connection.h"

#include <cstring>
#include <ctime>

namespace korvel::bus {
namespace {

// A flood of calls is taken in rounds, so that the loop's timers and other sources get
// their turn between them; sd-bus asks for no wait while messages are left.
constexpr int kMessagesPerDispatch = 64;

std::uint64_t MonotonicMicroseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000U +
           static_cast<std::uint64_t>(now.tv_nsec) / 1000U;
}

}  // namespace

BusConnection::Opened BusConnection::OpenSystem() {
    sd_bus* bus = nullptr;
    if (const int r = sd_bus_open_system(&bus); r < 0) {
        return Failure::OfErrno("no system bus", r);
    }
    return std::unique_ptr<BusConnection>(new BusConnection(bus));
}

BusConnection::Opened BusConnection::OpenAddress(const std::string& address) {
    sd_bus* bus = nullptr;
    int r = sd_bus_new(&bus);
    if (r >= 0) {
        r = sd_bus_set_address(bus, address.c_str());
    }
    if (r >= 0) {
        // Must precede the start: it makes sd-bus send the Hello call by which the bus daemon
        // assigns a unique name.
        r = sd_bus_set_bus_client(bus, 1);
    }
    if (r >= 0) {
        r = sd_bus_start(bus);
    }
    if (r < 0) {
        // The first failure skips the later steps, so r still holds its error; unref accepts the
        // null left by a failed sd_bus_new.
        sd_bus_unref(bus);
        return Failure::OfErrno("no bus at " + address, r);
    }
    return std::unique_ptr<BusConnection>(new BusConnection(bus));
}

BusConnection::~BusConnection() {
    sd_bus_flush_close_unref(m_bus);
}

int BusConnection::Fd() const {
    return sd_bus_get_fd(m_bus);
}

short BusConnection::Events() const {
    const int events = sd_bus_get_events(m_bus);
    return static_cast<short>(events < 0 ? 0 : events);
}

LoopSource::duration BusConnection::Timeout() const {
    std::uint64_t until = 0;
    if (sd_bus_get_timeout(m_bus, &until) <= 0 || until == UINT64_MAX) {
        return duration(-1);
    }
    const std::uint64_t now = MonotonicMicroseconds();
    // sd-bus gives an absolute CLOCK_MONOTONIC time: until 5000000 at now 4998500 leaves 1500 µs.
    // A past deadline gives 0, where the unsigned subtraction would wrap.
    return std::chrono::microseconds(until > now ? until - now : 0);
}

void BusConnection::Process() {
    for (int i = 0; i < kMessagesPerDispatch && sd_bus_process(m_bus, nullptr) > 0; ++i) {
    }
}

LoopSource::duration BusConnection::Prepare(std::vector<pollfd>& fds) {
    fds.push_back({.fd = Fd(), .events = Events(), .revents = 0});
    return Timeout();
}

void BusConnection::Dispatch(std::span<const pollfd>) {
    Process();
}

}  // namespace korvel::bus
