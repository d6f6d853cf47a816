#pragma once

#include <chrono>
#include <cstdint>

#include "link/serial_port.h"
#include "platform/clock.h"

namespace korvel {

// The module's request/reply exchange over the serial line. An exchange is the caller's
// own sequence: Send, wait 100 ms, Receive with the reply's data length and the command
// code expected in the echo. The link holds no lock; callers serialise exchanges.
class CMcuLink {
public:
    static constexpr int kFlushBytes = 50;
    static constexpr auto kFlushSettle = std::chrono::milliseconds(100);
    static constexpr int kStartByteReads = 3;

    CMcuLink(SerialPort* port, Clock& clock);

    // Discards up to 50 stale input bytes, then lets the line settle for 100 ms.
    void Flush();
    // Writes one request frame around the payload. Nothing is reported: a frame that did
    // not go out gets no reply, which the following Receive sees.
    void Send(const std::uint8_t* payload, std::uint8_t len);
    // True when a reply of `length` data bytes echoing `echo` arrived intact; its data are
    // then copied to `destination`, which is left untouched otherwise.
    bool Receive(std::uint8_t* destination, std::uint8_t length, std::uint8_t echo);

    std::uint8_t SearchCount() const { return m_searchCount; }

private:
    SerialPort* m_pPort;
    Clock& m_clock;
    std::uint8_t m_searchCount = 0;
};

}  // namespace korvel
