#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>

#include "link/port_error.h"
#include "link/serial_port.h"
#include "platform/port_map.h"
#include "platform/unique_fd.h"

namespace korvel {

// The one serial line to the module's MCU, on termios and poll().
//
// Line time-outs, as the module's protocol was timed:
//   read:  10 ms between two bytes, at most 10 ms x bytes asked + 10 ms in all
//   write: at most 10 ms x bytes + 10 ms, never more than 1000 ms
// Close waits 200 ms before releasing the device and then signals "waitCloseEvent".
//
// Open, Close, Read and Write are serialised by the port's own lock, so no read or write
// can run on a descriptor that another thread is closing.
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

    explicit CComPort(const PortMap& portMap);
    ~CComPort() override;

    CComPort(const CComPort&) = delete;
    CComPort& operator=(const CComPort&) = delete;

    int Open(int port, int speed) override;
    int Close() override;
    int Write(const std::uint8_t* buffer, int count) override;
    int Read(std::uint8_t* buffer, int count) override;
    void DiscardInput() override;
    int IsOpen() const override { return m_open.load(); }
    bool DeviceLost() const override { return m_lost.load(); }

    // The device path that the last successful Open used.
    std::string DevicePath() const;
    PortError LastOpenError() const override;

private:
    bool Configure(int fd, int speed) const;

    const PortMap& m_portMap;
    mutable std::mutex m_lock;
    UniqueFd m_handle;
    std::string m_devicePath;
    PortError m_openError;
    std::atomic<int> m_open{0};
    std::atomic<bool> m_lost{false};
};

}  // namespace korvel
