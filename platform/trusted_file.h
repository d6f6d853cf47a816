#pragma once

#include <filesystem>

#include "platform/failure.h"

namespace korvel {

// The check for a file that grants rights (the NUT clients' users, the event hook and its
// interpreter, the configuration): the monitor may run as root, so a file that anyone but
// root or the monitor's own user can change, or a folder on its way that they can change
// (to put another file in its place), would hand them those rights. A symlink is followed,
// and the folders of both the link and its target are checked.
class TrustedFile {
public:
    // Why `file` cannot be trusted; none when only root or this user can change it. The
    // reason names the file or folder at fault and what to do.
    static Failure Check(const std::filesystem::path& file);

private:
    static Failure CheckFolders(const std::filesystem::path& folder);
};

}  // namespace korvel
