#include "platform/rtc_wake_alarm.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/unique_fd.h"

namespace korvel {

Failure RtcWakeAlarm::Write(const std::string& text) const {
    const UniqueFd fd(::open(m_path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_TRUNC));
    if (!fd) {
        return Failure::OfErrno("cannot open " + m_path.string(), errno);
    }
    if (::write(fd.Get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        return Failure::OfErrno("cannot write " + m_path.string(), errno);
    }
    return {};
}

Failure RtcWakeAlarm::Set(std::time_t at) const {
    // The kernel refuses a new alarm while one is set (EBUSY): it is taken off first.
    if (Failure cleared = Clear()) {
        return cleared;
    }
    return Write(std::to_string(static_cast<long long>(at)) + "\n");
}

Failure RtcWakeAlarm::Clear() const {
    return Write("0\n");
}

}  // namespace korvel
