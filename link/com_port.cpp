#include "link/com_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "platform/named_event.h"
#include "platform/timespec.h"

namespace korvel {

speed_t TermiosSpeed(int speed) {
    switch (speed) {
        case 1200:
            return B1200;
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        case 230400:
            return B230400;
        default:
            return B0;
    }
}

namespace {

using Steady = std::chrono::steady_clock;

// Waits for the descriptor to become ready for `events` until `deadline`. Returns the
// revents seen, 0 on time-out, or -1 on a failure other than EINTR.
int WaitReady(int fd, short events, Steady::time_point deadline) {
    for (;;) {
        const auto left = deadline - Steady::now();
        if (left <= Steady::duration::zero()) {
            return 0;
        }
        pollfd entry{.fd = fd, .events = events, .revents = 0};
        const timespec timeout = ToTimespec(left);
        const int ready = ::ppoll(&entry, 1, &timeout, nullptr);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            return -1;
        }
        if (ready > 0) {
            return entry.revents;
        }
    }
}

bool IsDeviceGoneError(int error) {
    return error == EIO || error == ENXIO || error == ENODEV;
}

}  // namespace

CComPort::CComPort(const PortMap& portMap, SystemConsoles consoles)
    : m_portMap(portMap), m_consoles(std::move(consoles)) {}

CComPort::~CComPort() {
    // Process exit: release the device at once, without the close delay or the event.
    if (m_handle) {
        Release();
    }
}

void CComPort::Release() {
    if (m_original) {
        ::tcsetattr(m_handle.Get(), TCSANOW, &*m_original);
        m_original.reset();
    }
    ::ioctl(m_handle.Get(), TIOCNXCL);
}

int CComPort::Open(int port, int speed) {
    std::lock_guard lock(m_lock);
    if (m_open.load()) {
        return 1;
    }
    const auto fail = [this](PortError error) {
        m_openError = error;
        return 0;
    };
    const std::string path = m_portMap.DevicePath(port);
    if (path.empty()) {
        return fail({PortError::Reason::kNoSuchDevice, ENOENT});
    }
    if (TermiosSpeed(speed) == B0) {
        return fail({PortError::Reason::kOther, EINVAL});
    }
    // Only a character device can be a serial line; a file, directory or FIFO that a port
    // link names is refused without being opened.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return fail(PortError::FromErrno(errno));
    }
    if (!S_ISCHR(info.st_mode)) {
        return fail({PortError::Reason::kNotATerminal, ENOTTY});
    }
    if (m_consoles.IsConsole(path)) {
        return fail({PortError::Reason::kConsole, 0});
    }
    // O_NONBLOCK keeps open() from waiting for carrier; reads and writes wait in ppoll().
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        return fail(PortError::FromErrno(errno));
    }
    // Among character devices, only a terminal is a serial line; the rest is left untouched.
    if (!::isatty(fd.Get())) {
        return fail({PortError::Reason::kNotATerminal, ENOTTY});
    }
    // Exclusive use: a cooperating program holding the advisory lock keeps us out, and
    // TIOCEXCL keeps later opens out while we hold the line.
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0 || ::ioctl(fd.Get(), TIOCEXCL) != 0) {
        return fail({PortError::Reason::kBusy, errno});
    }
    termios original{};
    if (::tcgetattr(fd.Get(), &original) != 0) {
        const int error = errno;
        ::ioctl(fd.Get(), TIOCNXCL);
        return fail(PortError::FromErrno(error));
    }
    if (!Configure(fd.Get(), speed, original)) {
        const int error = errno;
        ::tcsetattr(fd.Get(), TCSANOW, &original);
        ::ioctl(fd.Get(), TIOCNXCL);
        return fail(PortError::FromErrno(error));
    }
    m_original = original;
    m_handle = std::move(fd);
    m_devicePath = path;
    m_inboxStart = m_inboxEnd = 0;
    m_driverEmptied = false;
    m_openError = {};
    m_lost.store(false);
    m_open.store(true);
    return 1;
}

bool CComPort::Configure(int fd, int speed, termios settings) const {
    // Frames are binary: no line editing, no echo, no CR/LF translation and no software
    // flow control, which would swallow 0x11 and 0x13 data bytes. The module speaks
    // 8 data bits, no parity, one stop bit, no flow control.
    settings.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                               ICRNL | IXON | IXOFF | IXANY | INPCK);
    settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    settings.c_cflag |= CS8 | CREAD | CLOCAL;
    // Reads never block in the driver; the time-outs are kept with ppoll().
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    const speed_t constant = TermiosSpeed(speed);
    if (::cfsetispeed(&settings, constant) != 0 || ::cfsetospeed(&settings, constant) != 0) {
        return false;
    }
    return ::tcsetattr(fd, TCSANOW, &settings) == 0;
}

int CComPort::Close() {
    std::lock_guard lock(m_lock);
    if (!m_open.load() || !m_handle) {
        return 1;
    }
    // The line needs a moment before the device is released; a reopen that follows at
    // once would otherwise race the driver's own close.
    std::this_thread::sleep_for(kCloseDelay);
    Release();
    m_handle.Reset();
    m_open.store(false);
    NamedEvent::Get(kCloseEventName).Set();
    return 1;
}

int CComPort::Write(const std::uint8_t* buffer, int count) {
    std::lock_guard lock(m_lock);
    if (!m_open.load() || !m_handle || buffer == nullptr || count <= 0) {
        return 0;
    }
    const auto limit = std::min<Steady::duration>(
        kWriteTimeoutPerByte * count + kWriteTimeoutConstant, kWriteWaitLimit);
    const auto deadline = Steady::now() + limit;
    m_driverEmptied = false;
    int written = 0;
    while (written < count) {
        const ssize_t n =
            ::write(m_handle.Get(), buffer + written, static_cast<size_t>(count - written));
        if (n > 0) {
            written += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno != EAGAIN) {
            if (IsDeviceGoneError(errno)) {
                m_lost.store(true);
            }
            break;
        }
        const int revents = WaitReady(m_handle.Get(), POLLOUT, deadline);
        if (revents <= 0) {
            break;
        }
        if ((revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 && (revents & POLLOUT) == 0) {
            m_lost.store(true);
            break;
        }
    }
    return written;
}

void CComPort::DiscardInput() {
    std::lock_guard lock(m_lock);
    // The line is known quiet when the last read took the whole reply it asked for, left
    // nothing in the buffer and found the driver's buffer empty, with no request since.
    const bool quiet = m_driverEmptied && !m_lastReadShort && m_inboxStart == m_inboxEnd;
    m_inboxStart = m_inboxEnd = 0;
    if (m_open.load() && m_handle && !quiet) {
        ::tcflush(m_handle.Get(), TCIFLUSH);
    }
}

int CComPort::TakeFromInbox(std::uint8_t* buffer, int count) {
    const auto n = std::min(static_cast<std::size_t>(count), m_inboxEnd - m_inboxStart);
    std::copy_n(m_inbox.begin() + static_cast<std::ptrdiff_t>(m_inboxStart), n, buffer);
    m_inboxStart += n;
    return static_cast<int>(n);
}

int CComPort::Read(std::uint8_t* buffer, int count) {
    std::lock_guard lock(m_lock);
    if (!m_open.load() || !m_handle || buffer == nullptr || count <= 0) {
        return 0;
    }
    // The tty driver keeps no sticky error state that would block further reads (a
    // framing or overrun error only spoils the byte it hit), so there is nothing to clear.
    int received = TakeFromInbox(buffer, count);
    const auto start = Steady::now();
    const auto totalDeadline = start + kReadTimeoutPerByte * count + kReadTimeoutConstant;
    auto deadline = totalDeadline;
    // Try the read first: a reply is usually waiting already, and a poll that would only
    // say so costs a system call.
    bool mayBeReady = true;
    while (received < count) {
        if (!mayBeReady) {
            const int revents = WaitReady(m_handle.Get(), POLLIN, deadline);
            if (revents <= 0) {
                break;
            }
            if ((revents & POLLIN) == 0) {
                // Hang-up or error without data: the device has gone away.
                m_lost.store(true);
                break;
            }
        }
        const ssize_t n = ::read(m_handle.Get(), m_inbox.data(), m_inbox.size());
        if (n > 0) {
            m_inboxStart = 0;
            m_inboxEnd = static_cast<std::size_t>(n);
            m_driverEmptied = m_inboxEnd < m_inbox.size();
            received += TakeFromInbox(buffer + received, count - received);
            deadline = std::min(totalDeadline, Steady::now() + kInterByteTimeout);
            mayBeReady = true;
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // With VMIN and VTIME 0 an empty line reads as 0 bytes; only the poll can tell a
        // hung-up device from a quiet one.
        if (n == 0 || errno == EAGAIN) {
            if (!mayBeReady) {
                m_lost.store(true);  // ready by the poll, yet nothing to read: hung up
                break;
            }
            mayBeReady = false;
            continue;
        }
        m_lost.store(true);
        break;
    }
    // A read that ended short may be followed by the rest of a late reply.
    m_lastReadShort = received < count;
    return received;
}

std::string CComPort::DevicePath() const {
    std::lock_guard lock(m_lock);
    return m_devicePath;
}

PortError CComPort::LastOpenError() const {
    std::lock_guard lock(m_lock);
    return m_openError;
}

}  // namespace korvel
