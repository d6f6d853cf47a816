#pragma once

#include <filesystem>
#include <string>

#include "platform/failure.h"
#include "platform/unique_fd.h"

namespace korvel {

// One monitor per state folder. Two monitors that share the folder (the service, and a
// root shell that starts another with its own runtime folder) would both write the
// history and the stored port; the lock lives with what it guards, a file in the folder
// holding the owner's process number.
class StateLock {
public:
    enum class Result { kAcquired, kHeld, kError };

    explicit StateLock(std::filesystem::path folder);

    // The lock is held until this object goes.
    Result Acquire();
    // After kHeld: "already running as process N"; after kError: why there is no lock;
    // after kAcquired: none, or why the owner's number could not be written.
    const Failure& Problem() const { return m_problem; }

private:
    std::filesystem::path m_folder;
    UniqueFd m_fd;
    Failure m_problem;
};

}  // namespace korvel
