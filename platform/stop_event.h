#pragma once

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "platform/unique_fd.h"

namespace korvel {

// Tells a thread blocked in poll() to end: poll Fd() for POLLIN beside its own descriptors.
class StopEvent {
public:
    StopEvent() : m_fd(::eventfd(0, EFD_CLOEXEC)) {}

    int Fd() const { return m_fd.Get(); }
    void Fire() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_fd.Get(), &one, sizeof one);
    }

private:
    UniqueFd m_fd;
};

}  // namespace korvel
