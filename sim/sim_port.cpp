/*
 * Simulates a serial port on virtual time, so a time-out costs no real waiting. Write hands the
 * host's bytes to the device and queues each transmission it returns as bytes stamped with their
 * arrival time. Read then moves the clock from one stamp to the next. Open, Write and Read bring
 * the device up to the present first, so an unplugging shows at the next call.
 */
#include "sim/sim_port.h"

#include <algorithm>
#include <cerrno>

#include "link/com_port.h"
#include "platform/named_event.h"

namespace korvel::sim {

SimPort::SimPort(SimDevice& device, VirtualClock& clock, int portNumber)
    : m_device(device), m_clock(clock), m_portNumber(portNumber) {}

bool SimPort::CheckPlugged() {
    m_device.AdvanceTo(m_clock.Now());
    if (!m_device.Plugged()) {
        m_lost = true;
        m_input.clear();
    }
    // The loss is sticky: plugging back in does not clear it. Only an Open that gets past its
    // early return does, so a lost port must be closed first.
    return !m_lost;
}

int SimPort::Open(int port, int speed) {
    if (m_open) {
        return 1;
    }
    m_device.AdvanceTo(m_clock.Now());
    if (port != m_portNumber || !m_device.Plugged()) {
        m_openError = {PortError::Reason::kNoSuchDevice, ENOENT};
        return 0;
    }
    m_openError = {};
    m_open = true;
    m_lost = false;
    m_speed = speed;
    ++m_openCount;
    return 1;
}

int SimPort::Close() {
    if (!m_open) {
        return 1;
    }
    m_clock.SleepFor(CComPort::kCloseDelay);
    m_open = false;
    m_input.clear();
    NamedEvent::Get(CComPort::kCloseEventName).Set();
    return 1;
}

int SimPort::Write(const std::uint8_t* buffer, int count) {
    if (!m_open || buffer == nullptr || count <= 0 || !CheckPlugged()) {
        return 0;
    }
    m_writes.emplace_back(buffer, buffer + count);
    // The request reaches the MCU when its last byte has crossed the line; at any other
    // speed the MCU sees only noise.
    if (m_speed != kModuleSpeed) {
        return count;
    }
    const auto arrival = m_clock.Now() + kByteTime * count;
    for (const auto& transmission : m_device.OnHostBytes(std::span(buffer, count), arrival)) {
        Queue(transmission.at, transmission.bytes);
    }
    return count;
}

void SimPort::Inject(const std::vector<std::uint8_t>& bytes) {
    Queue(m_clock.Now(), bytes);
}

void SimPort::Queue(Clock::time_point at, const std::vector<std::uint8_t>& bytes) {
    // Bytes leave one after another: a byte is readable once all of it has crossed.
    if (!m_input.empty()) {
        // A new transmission waits for the last queued byte, which keeps the queue in time order,
        // as Read and DiscardInput need when they look only at the front.
        at = std::max(at, m_input.back().at);
    }
    for (std::uint8_t byte : bytes) {
        at += kByteTime;
        m_input.push_back({.at = at, .value = byte});
    }
}

void SimPort::DiscardInput() {
    // Bytes still on their way stay queued and can be read later.
    while (!m_input.empty() && m_input.front().at <= m_clock.Now()) {
        m_input.pop_front();
    }
}

int SimPort::Read(std::uint8_t* buffer, int count) {
    if (!m_open || buffer == nullptr || count <= 0) {
        return 0;
    }
    if (!CheckPlugged()) {
        return 0;
    }
    const auto total =
        m_clock.Now() + CComPort::kReadTimeoutPerByte * count + CComPort::kReadTimeoutConstant;
    // The first byte may take the whole allowance; after it, each gap is limited too. For 5 bytes
    // the total is 60 ms, and a byte read at 20 ms moves the deadline to 30 ms.
    auto deadline = total;
    int received = 0;
    while (received < count) {
        if (m_input.empty() || m_input.front().at > deadline) {
            m_clock.AdvanceTo(deadline);
            break;
        }
        m_clock.AdvanceTo(m_input.front().at);
        buffer[received++] = m_input.front().value;
        m_input.pop_front();
        deadline = std::min(total, m_clock.Now() + CComPort::kInterByteTimeout);
    }
    return received;
}

}  // namespace korvel::sim
