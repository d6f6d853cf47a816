#include "platform/state_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

namespace korvel {

StateLock::StateLock(std::filesystem::path folder) : m_folder(std::move(folder)) {}

StateLock::Result StateLock::Acquire() {
    const auto path = m_folder / "monitor.lock";
    std::error_code error;
    std::filesystem::create_directories(m_folder, error);
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!fd) {
        m_problem = Failure::OfErrno("cannot open " + path.string(), errno);
        return Result::kError;
    }
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) {
            m_problem = Failure::OfErrno("cannot lock " + path.string(), errno);
            return Result::kError;
        }
        // The owner may still be writing its number: without one, it is just "running".
        char text[16] = {};
        const ssize_t n = ::pread(fd.Get(), text, sizeof text - 1, 0);
        int owner = 0;
        std::from_chars(text, text + std::max<ssize_t>(n, 0), owner);
        m_problem.reason = "already running" +
                           (owner > 0 ? " as process " + std::to_string(owner) : std::string()) +
                           " for the state folder " + m_folder.string();
        return Result::kHeld;
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd.Get(), 0) != 0 ||
        ::pwrite(fd.Get(), pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        m_problem = Failure::OfErrno("cannot write " + path.string(), errno);
    }
    m_fd = std::move(fd);
    return Result::kAcquired;
}

}  // namespace korvel
