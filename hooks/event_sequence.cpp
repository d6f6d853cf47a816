/*
 * Hands out rising numbers from memory while the file already names the start of the block after
 * them. The constructor reads that start and claims a block at once, Next claims another when the
 * numbers run out, and both write through Store.
 */
#include "hooks/event_sequence.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>

#include "platform/small_file.h"

namespace korvel::hooks {

EventSequence::EventSequence(std::filesystem::path file) : m_file(std::move(file)) {
    if (const Expected<std::string> line = SmallFile::FirstLine(m_file); line) {
        const std::string& text = *line;
        std::uint64_t value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        // The whole line must be digits and above zero: "12x" or "0" leaves m_next at 1.
        if (error == std::errc() && end == text.data() + text.size() && value > 0) {
            m_next = value;
        } else {
            m_problem.reason =
                m_file.string() + ": not a sequence number; the hook's KORVEL_SEQ starts at 1";
        }
    }
    // Claimed before the first number goes out: with 2001 in the file this run gives 2001 to 3000
    // while the file says 3001, where a restart after a crash goes on.
    if (!Store(m_next + kBlock)) {
        m_problem.reason =
            m_file.string() + ": cannot be written; KORVEL_SEQ may repeat after a restart";
    }
    m_stored = m_next + kBlock;
}

std::uint64_t EventSequence::Next() {
    std::lock_guard lock(m_mutex);
    if (m_next >= m_stored) {
        Store(m_next + kBlock);
        m_stored = m_next + kBlock;
    }
    return m_next++;
}

bool EventSequence::Store(std::uint64_t value) {
    // Written whole and then renamed over the old one: a power cut leaves one or the other.
    const std::filesystem::path temporary = m_file.string() + ".new";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    const std::string text = std::to_string(value) + "\n";
    const bool written =
        ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
        ::fsync(fd) == 0;
    ::close(fd);
    if (!written || ::rename(temporary.c_str(), m_file.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace korvel::hooks
