#pragma once

#include <filesystem>
#include <string>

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

    // kHeld: `message` says "already running as process N"; kError: why there is no lock;
    // kAcquired: `message` is empty, or says why the owner's number could not be written.
    // The lock is held until this object goes.
    Result Acquire(std::string* message);

private:
    std::filesystem::path m_folder;
    UniqueFd m_fd;
};

}  // namespace korvel
