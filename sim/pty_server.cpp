/*
 * Carries bytes between a terminal and a SimDevice: OnReadable drains what the host wrote into the
 * device and queues the replies it hands back, and SendDue writes each one once its time has come.
 * FollowPlugState compares the device's plugged state with whether m_fd is open, and closes or
 * reopens the terminal when they differ. Changes of the link's target go through PointLinkAt, so
 * SetLink may be called before or after a terminal is opened.
 */
#include "sim/pty_server.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "link/com_port.h"
#include "link/command_set.h"

namespace korvel::sim {
namespace {

bool MakeRaw(int fd) {
    termios settings{};
    if (::tcgetattr(fd, &settings) != 0) {
        return false;
    }
    ::cfmakeraw(&settings);
    ::cfsetispeed(&settings, TermiosSpeed(kModuleSpeed));
    ::cfsetospeed(&settings, TermiosSpeed(kModuleSpeed));
    return ::tcsetattr(fd, TCSANOW, &settings) == 0;
}

}  // namespace

PtyServer::PtyServer(SimDevice& device, Clock& clock) : m_device(device), m_clock(clock) {}

PtyServer::~PtyServer() {
    if (!m_link.empty()) {
        std::error_code ignored;
        std::filesystem::remove(m_link, ignored);
    }
}

// Both descriptors stay in locals until the slave is open and raw, so a failure up to there leaves
// the members as they were.
Failure PtyServer::OpenPty() {
    // Non-blocking, because OnReadable reads until nothing is left and would otherwise hang in its
    // last read.
    UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    // The slave end cannot be opened until grantpt and unlockpt have run on the master.
    if (!master || ::grantpt(master.Get()) != 0 || ::unlockpt(master.Get()) != 0) {
        return Failure::OfErrno("cannot create a pseudo-terminal", errno);
    }
    std::array<char, 128> name{};
    if (::ptsname_r(master.Get(), name.data(), name.size()) != 0) {
        return Failure::OfErrno("cannot name the pseudo-terminal", errno);
    }
    UniqueFd slave(::open(name.data(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!slave || !MakeRaw(slave.Get())) {
        return Failure::OfErrno(std::string("cannot set up ") + name.data(), errno);
    }
    m_fd = std::move(master);
    m_slaveHold = std::move(slave);
    m_devicePath = name.data();
    m_isPty = true;
    return Relink();
}

Failure PtyServer::OpenDevice(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd || !::isatty(fd.Get()) || !MakeRaw(fd.Get())) {
        return fd ? Failure{.reason = path + " is not a terminal device"}
                  : Failure::OfErrno("cannot open " + path, errno);
    }
    m_fd = std::move(fd);
    m_devicePath = path;
    m_isPty = false;
    return Relink();
}

Failure PtyServer::SetLink(const std::filesystem::path& link) {
    m_link = link;
    return Relink();
}

Failure PtyServer::Relink() {
    return PointLinkAt(m_devicePath);
}

Failure PtyServer::PointLinkAt(const std::string& target) {
    // With no link wanted or no device yet there is nothing to do, and that counts as success; the
    // later of SetLink and the open call makes the link.
    if (m_link.empty() || m_devicePath.empty()) {
        return {};
    }
    // Replace atomically: a reader sees the old target or the new one, never no link.
    const auto temporary = m_link.parent_path() / (m_link.filename().string() + ".new");
    std::error_code code;
    // A leftover of an interrupted run would make create_symlink fail. The temporary lies in the
    // link's own directory because rename cannot cross file systems.
    std::filesystem::remove(temporary, code);
    std::filesystem::create_symlink(target, temporary, code);
    if (!code) {
        std::filesystem::rename(temporary, m_link, code);
    }
    if (code) {
        return {.reason = "cannot link " + m_link.string() + ": " + code.message()};
    }
    return {};
}

void PtyServer::OnReadable() {
    if (!m_fd) {
        return;
    }
    std::array<std::uint8_t, 512> buffer{};
    for (;;) {
        const ssize_t n = ::read(m_fd.Get(), buffer.data(), buffer.size());
        if (n > 0) {
            for (auto& t : m_device.OnHostBytes(
                     std::span(buffer.data(), static_cast<std::size_t>(n)), m_clock.Now())) {
                m_outgoing.push_back(std::move(t));
            }
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return;
    }
}

std::optional<Clock::duration> PtyServer::SendDue() {
    while (!m_outgoing.empty()) {
        // Only the front is examined, so a reply due sooner than the one queued before it still
        // waits its turn.
        const auto wait = m_outgoing.front().at - m_clock.Now();
        if (wait > Clock::duration::zero()) {
            return wait;
        }
        if (m_fd) {
            const auto& bytes = m_outgoing.front().bytes;
            std::size_t written = 0;
            while (written < bytes.size()) {
                const ssize_t n =
                    ::write(m_fd.Get(), bytes.data() + written, bytes.size() - written);
                if (n > 0) {
                    written += static_cast<std::size_t>(n);
                } else if (n < 0 && errno == EINTR) {
                    continue;
                } else {
                    break;  // nobody drains the line; the reply is lost, as on a real one
                }
            }
        }
        m_outgoing.pop_front();
    }
    return std::nullopt;
}

void PtyServer::FollowPlugState() {
    const bool plugged = m_device.Plugged();
    if (!plugged && m_fd) {
        // Replies queued for the old terminal must not come out on the one opened after the next
        // plug.
        m_outgoing.clear();
        m_slaveHold.Reset();
        m_fd.Reset();
        // A pulled bridge's device node goes with it, and a port link to it dangles. Left
        // as it was, the link would name a pseudo-terminal number that the next one
        // opened on the machine may take.
        PointLinkAt(m_devicePath + ".unplugged");
        return;
    }
    if (plugged && !m_fd) {
        // If opening fails, m_fd stays empty and the next call tries again. If only the link
        // fails, m_fd is already set and the terminal is served without it.
        if (const Failure failure = m_isPty ? OpenPty() : OpenDevice(m_devicePath)) {
            std::fprintf(stderr, "korvel-sim: %s\n", failure.Describe().c_str());
        }
    }
}

}  // namespace korvel::sim
