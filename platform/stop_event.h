#pragma once

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/unique_fd.h"

namespace korvel {

// Tells a thread blocked in poll() to end: poll Fd() for POLLIN beside its own descriptors,
// or wait in WaitReadable.
class StopEvent {
public:
    StopEvent() : m_fd(::eventfd(0, EFD_CLOEXEC)) {}

    int Fd() const { return m_fd.Get(); }
    void Fire() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_fd.Get(), &one, sizeof one);
    }

    // Waits until `fd` has something to read (or hung up: the read says which): true; or
    // until Fire, or a failure of poll() other than EINTR: false.
    bool WaitReadable(int fd) const {
        for (;;) {
            pollfd fds[2] = {{.fd = fd, .events = POLLIN, .revents = 0},
                             {.fd = Fd(), .events = POLLIN, .revents = 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return false;
            }
            if ((fds[1].revents & POLLIN) != 0) {
                return false;
            }
            if (fds[0].revents != 0) {
                return true;
            }
        }
    }

private:
    UniqueFd m_fd;
};

}  // namespace korvel
