#pragma once

#include <termios.h>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>

#include "link/port_error.h"
#include "link/serial_port.h"
#include "platform/port_map.h"
#include "platform/system_consoles.h"
#include "platform/unique_fd.h"

namespace korvel {

// The termios constant of a line speed in bit/s; B0 for a speed the port does not offer.
speed_t TermiosSpeed(int speed);

// The one serial line to the module's MCU, on termios and poll().
//
// Line time-outs, as the module's protocol was timed:
//   read:  10 ms between two bytes, at most 10 ms x bytes asked + 10 ms in all
//   write: at most 10 ms x bytes + 10 ms, never more than 1000 ms
// Close waits 200 ms before releasing the device and then signals "waitCloseEvent".
//
// The device is left as it was found: its terminal settings are put back on every close,
// and an active console is never opened at all.
//
// Open, Close, Read and Write are serialised by the port's own lock, so no read or write
// can run on a descriptor that another thread is closing.
//
// Reads take whatever the driver holds in one call and serve the rest of a reply from the
// port's own buffer, so an exchange costs a write and a read. DiscardInput flushes the
// driver's buffer only when the line may hold something: after a write not followed by a
// read that emptied it, after a read that ended short, or with bytes left unread.
class CComPort final : public SerialPort {
public:
    static constexpr auto kInterByteTimeout = std::chrono::milliseconds(10);
    static constexpr auto kReadTimeoutPerByte = std::chrono::milliseconds(10);
    static constexpr auto kReadTimeoutConstant = std::chrono::milliseconds(10);
    static constexpr auto kWriteTimeoutPerByte = std::chrono::milliseconds(10);
    static constexpr auto kWriteTimeoutConstant = std::chrono::milliseconds(10);
    static constexpr auto kWriteWaitLimit = std::chrono::milliseconds(1000);
    static constexpr auto kCloseDelay = std::chrono::milliseconds(200);
    static constexpr const char* kCloseEventName = "waitCloseEvent";

    explicit CComPort(const PortMap& portMap, SystemConsoles consoles = SystemConsoles());
    ~CComPort() override;

    CComPort(const CComPort&) = delete;
    CComPort& operator=(const CComPort&) = delete;

    int Open(int port, int speed) override;
    int Close() override;
    int Write(const std::uint8_t* buffer, int count) override;
    int Read(std::uint8_t* buffer, int count) override;
    void DiscardInput() override;
    bool IsOpen() const override { return m_open.load(); }
    bool DeviceLost() const override { return m_lost.load(); }

    // The device path that the last successful Open used.
    std::string DevicePath() const;
    PortError LastOpenError() const override;

private:
    static constexpr std::size_t kInboxSize = 64;

    // Sets the line up from the device's current `settings`.
    bool Configure(int fd, int speed, termios settings) const;
    // Puts the device's own settings back and lets others open it; the descriptor stays.
    void Release();
    // Moves up to `count` buffered bytes to `buffer`; returns how many.
    int TakeFromInbox(std::uint8_t* buffer, int count);

    const PortMap& m_portMap;
    const SystemConsoles m_consoles;
    mutable std::mutex m_lock;
    UniqueFd m_handle;
    std::optional<termios> m_original;  // the device's settings before Open
    std::string m_devicePath;
    PortError m_openError;
    std::array<std::uint8_t, kInboxSize> m_inbox{};
    std::size_t m_inboxStart = 0;
    std::size_t m_inboxEnd = 0;
    // The last read of the driver found its buffer empty, and nothing was written since.
    bool m_driverEmptied = false;
    bool m_lastReadShort = false;
    std::atomic<bool> m_open{false};
    std::atomic<bool> m_lost{false};
};

}  // namespace korvel
