#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <vector>

#include "link/command_set.h"
#include "link/serial_port.h"
#include "platform/virtual_clock.h"
#include "sim/sim_device.h"

namespace korvel::sim {

// An in-memory serial line to a SimDevice on the virtual clock. It keeps the time-outs of
// the real port (10 ms between bytes, 10 ms x bytes + 10 ms in all, 200 ms close) and puts
// bytes on the line at the module's speed, so the link and the monitor run here exactly as on a
// device, in a fraction of the time.
class SimPort final : public SerialPort {
public:
    // One byte of 8N1 framing (ten bits) at the module's speed, rounded up.
    static constexpr auto kByteTime =
        std::chrono::microseconds((10 * 1'000'000 + kModuleSpeed - 1) / kModuleSpeed);

    SimPort(SimDevice& device, VirtualClock& clock, int portNumber = 1);

    int Open(int port, int speed) override;
    int Close() override;
    int Write(const std::uint8_t* buffer, int count) override;
    int Read(std::uint8_t* buffer, int count) override;
    void DiscardInput() override;
    bool IsOpen() const override { return m_open; }
    bool DeviceLost() const override { return m_lost; }
    PortError LastOpenError() const override { return m_openError; }

    // Puts raw bytes on the line towards the host, starting now, as a device with a mind
    // of its own would: stray bytes, noise, hand-made frames.
    void Inject(const std::vector<std::uint8_t>& bytes);
    // The module's cable moves to another socket: from now on it answers as port `port`.
    void MoveTo(int port) { m_portNumber = port; }
    // Every block the host wrote, in order.
    const std::vector<std::vector<std::uint8_t>>& Writes() const { return m_writes; }
    int OpenCount() const { return m_openCount; }

private:
    struct PendingByte {
        Clock::time_point at;
        std::uint8_t value;
    };

    bool CheckPlugged();
    void Queue(Clock::time_point at, const std::vector<std::uint8_t>& bytes);

    SimDevice& m_device;
    VirtualClock& m_clock;
    int m_portNumber;
    bool m_open = false;
    bool m_lost = false;
    PortError m_openError;
    int m_speed = 0;
    int m_openCount = 0;
    std::deque<PendingByte> m_input;
    std::vector<std::vector<std::uint8_t>> m_writes;
};

}  // namespace korvel::sim
