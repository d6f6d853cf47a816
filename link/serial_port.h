#pragma once

#include <cstdint>

#include "link/port_error.h"

namespace korvel {

// The serial line as the link sees it. CComPort is the real one; the simulator offers an
// in-memory one on the virtual clock. Results follow the system's convention: 1 or a byte
// count on success, 0 on failure.
class SerialPort {
public:
    virtual ~SerialPort() = default;

    virtual int Open(int port, int speed) = 0;
    virtual int Close() = 0;
    // Bytes written; 0 on failure or time-out.
    virtual int Write(const std::uint8_t* buffer, int count) = 0;
    // Reads up to count bytes under the line's time-outs: it ends when count bytes have
    // arrived, 10 ms after a byte without the next one, or at the latest 10 x count + 10 ms
    // after it started. Bytes that did not arrive leave the buffer unchanged; the result is
    // the number of bytes that did.
    virtual int Read(std::uint8_t* buffer, int count) = 0;
    // Drops the bytes that have arrived and were not read.
    virtual void DiscardInput() = 0;
    virtual bool IsOpen() const = 0;
    // True once a read or write has found the device gone (unplugged, hung up) since the
    // last successful Open.
    virtual bool DeviceLost() const = 0;
    // Why the last Open failed; Reason::kNone after a successful one.
    virtual PortError LastOpenError() const = 0;
};

}  // namespace korvel
