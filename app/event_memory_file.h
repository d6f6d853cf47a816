#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "monitor/event_memories.h"

namespace korvel {

// The event log's memories in a small file of the state folder, for the next run in the
// same boot. Replaced whole (written beside it, then renamed over it), so a crash leaves the
// old memories or the new, never a mixture; a file of another boot is no memory.
class EventMemoryFile final : public EventMemoryStore {
public:
    using Note = std::function<void(const std::string&)>;

    // `bootId`: this boot's. `note` hears the first failure to write, once.
    EventMemoryFile(std::filesystem::path file, std::string bootId, Note note);

    std::optional<EventMemories> Load() override;
    void Save(const EventMemories& memories) override;

private:
    std::filesystem::path m_file;
    std::string m_bootId;
    Note m_note;
    bool m_failed = false;
};

}  // namespace korvel
