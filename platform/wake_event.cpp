#include "platform/wake_event.h"

#include <poll.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "platform/timespec.h"

namespace korvel {
namespace {

using Steady = std::chrono::steady_clock;

// Without an eventfd (the descriptor table is full) a wait can only sleep, so waiting for
// the flag alone polls it at this pace instead of never ending.
constexpr auto kFallbackPoll = std::chrono::milliseconds(50);

}  // namespace

WakeEvent::WakeEvent() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void WakeEvent::Set() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(m_fd.Get(), &one, sizeof one);
}

void WakeEvent::Reset() {
    std::uint64_t count = 0;
    [[maybe_unused]] const auto read = ::read(m_fd.Get(), &count, sizeof count);
}

bool WakeEvent::WaitFor(duration timeout) {
    const bool forever = timeout < duration::zero();
    if (!m_fd) {
        timeout = forever ? kFallbackPoll : std::min<duration>(timeout, kFallbackPoll);
    }
    const auto deadline = Steady::now() + timeout;
    for (;;) {
        pollfd entry{.fd = m_fd.Get(), .events = POLLIN, .revents = 0};
        const timespec left = ToTimespec(deadline - Steady::now());
        const int ready = ::ppoll(&entry, m_fd ? 1 : 0, forever && m_fd ? nullptr : &left, nullptr);
        if (ready > 0) {
            return true;
        }
        if (ready == 0 || errno != EINTR) {
            return false;
        }
        if (!forever && Steady::now() >= deadline) {
            return false;
        }
    }
}

}  // namespace korvel
