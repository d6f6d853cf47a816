/*
 * Opens a pseudo-terminal master and moves bytes between the test and whatever opened the slave
 * path. The constructor fills both members only after every step has succeeded, and the reads and
 * writes then use the master descriptor.
 */
#include "tests/support/pty_pair.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <chrono>

namespace korvel::test {

PtyPair::PtyPair() {
    UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!master || ::grantpt(master.Get()) != 0 || ::unlockpt(master.Get()) != 0) {
        // The local descriptor closes itself here and m_master stays empty, which is how Ok()
        // reports the failure.
        return;
    }
    std::array<char, 128> name{};
    if (::ptsname_r(master.Get(), name.data(), name.size()) != 0) {
        return;
    }
    m_slavePath = name.data();
    m_master = std::move(master);
}

void PtyPair::WriteToSlave(const std::vector<std::uint8_t>& bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        // A write may take only part of the bytes, so the next one goes on from `written`.
        const ssize_t n = ::write(m_master.Get(), bytes.data() + written, bytes.size() - written);
        if (n <= 0) {
            return;
        }
        written += static_cast<std::size_t>(n);
    }
}

std::vector<std::uint8_t> PtyPair::ReadFromSlave(std::size_t count, int timeoutMs) {
    std::vector<std::uint8_t> bytes;
    // One deadline covers the whole call: with 300 ms, bytes arriving after 200 ms leave about 100
    // ms for the rest.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (bytes.size() < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd entry{.fd = m_master.Get(), .events = POLLIN, .revents = 0};
        if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) {
            break;
        }
        std::array<std::uint8_t, 256> buffer{};
        const ssize_t n = ::read(m_master.Get(), buffer.data(), buffer.size());
        if (n <= 0) {
            break;
        }
        // A read takes up to 256 bytes, so the result can exceed `count`; after a time-out or a
        // failed read it can be shorter.
        bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + n);
    }
    return bytes;
}

}  // namespace korvel::test
