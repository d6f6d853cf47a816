#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>

#include "platform/failure.h"

namespace korvel::hooks {

// KORVEL_SEQ: a number that grows with every run of the hook for the life of the state
// folder, across restarts. The file holds the next block's start; numbers are taken from a
// block of a thousand before it is written again, so a burst of events costs no disk write
// each, and a crash skips at most the rest of a block, never goes back.
class EventSequence {
public:
    static constexpr std::uint64_t kBlock = 1000;

    explicit EventSequence(std::filesystem::path file);

    std::uint64_t Next();
    // Why the file could not be read or written at the start, if it could not; numbers go on
    // growing for this run either way.
    const Failure& Problem() const { return m_problem; }

private:
    bool Store(std::uint64_t value);

    std::filesystem::path m_file;
    Failure m_problem;
    std::mutex m_mutex;
    std::uint64_t m_next = 1;
    std::uint64_t m_stored = 1;  // the first number the file does not cover
};

}  // namespace korvel::hooks
