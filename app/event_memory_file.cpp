/*
 * Keeps the event log's memories in one small file, tied to the boot they were made in. Saving
 * writes a second file and renames it over the first; loading gives nothing when the file cannot
 * be opened or is too large, and otherwise leaves the verdict on text and boot to
 * EventMemories::Parse.
 */
#include "app/event_memory_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/failure.h"
#include "platform/unique_fd.h"

namespace korvel {
namespace {

// The memories are a few lines; anything larger is no file of ours.
constexpr std::size_t kMostBytes = 4096;

}  // namespace

EventMemoryFile::EventMemoryFile(std::filesystem::path file, std::string bootId, Note note)
    : m_file(std::move(file)), m_bootId(std::move(bootId)), m_note(std::move(note)) {}

std::optional<EventMemories> EventMemoryFile::Load() {
    const UniqueFd fd(::open(m_file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) {
        return std::nullopt;
    }
    // One byte more than the limit: a file of 4096 bytes fits, while 4097 bytes read show it is
    // too large.
    std::string text(kMostBytes + 1, '\0');
    std::size_t have = 0;
    for (ssize_t n; have < text.size() &&
                    (n = ::read(fd.Get(), text.data() + have, text.size() - have)) > 0;) {
        have += static_cast<std::size_t>(n);
    }
    if (have > kMostBytes) {
        return std::nullopt;
    }
    text.resize(have);
    return EventMemories::Parse(text, m_bootId);
}

void EventMemoryFile::Save(const EventMemories& memories) {
    const std::string text = EventMemories::Format(memories, m_bootId);
    // In the same folder, as rename cannot cross file systems.
    const std::filesystem::path next = m_file.string() + ".new";
    Failure failure;
    {
        const UniqueFd fd(
            ::open(next.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!fd) {
            failure = Failure::OfErrno("cannot write " + next.string(), errno);
        } else if (::write(fd.Get(), text.data(), text.size()) !=
                   static_cast<ssize_t>(text.size())) {
            failure = Failure::OfErrno("cannot write " + next.string(), errno);
        }
    }
    if (!failure && ::rename(next.c_str(), m_file.c_str()) != 0) {
        failure = Failure::OfErrno("cannot replace " + m_file.string(), errno);
    }
    // The flag is touched only on a failure and never reset, so a later failure stays silent even
    // after a good save in between.
    if (failure && !std::exchange(m_failed, true) && m_note) {
        m_note("The event log's memories are not kept (" + failure.Describe() +
               "): a restart of the monitor logs the state it finds as news");
    }
}

}  // namespace korvel
