#include "platform/trusted_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

namespace korvel {
namespace {

// Whether someone other than root and the monitor's own user may change the file or folder:
// by owning it, or by the write bits of its group or of everyone. In a sticky folder (/tmp)
// only an entry's owner may rename or remove it, so its write bits let nobody replace an
// entry the checks have found safe.
const char* WhoElseMayChange(const struct stat& status) {
    if (status.st_uid != 0 && status.st_uid != ::geteuid()) {
        return "owned by another user";
    }
    const bool sticky = S_ISDIR(status.st_mode) && (status.st_mode & S_ISVTX) != 0;
    if (sticky) {
        return nullptr;
    }
    if ((status.st_mode & S_IWOTH) != 0) {
        return "writable by every user";
    }
    if ((status.st_mode & S_IWGRP) != 0) {
        return "writable by its group";
    }
    return nullptr;
}

}  // namespace

Failure TrustedFile::CheckFolders(const std::filesystem::path& folder) {
    for (std::filesystem::path at = folder;; at = at.parent_path()) {
        struct stat status {};
        if (::stat(at.c_str(), &status) != 0) {
            return Failure::OfErrno("the folder " + at.string() + " cannot be looked at", errno);
        }
        if (const char* who = WhoElseMayChange(status)) {
            return {.reason =
                        "other users can change the folder " + at.string() + " (" + who + ")"};
        }
        if (at == at.root_path() || at.empty()) {
            return {};
        }
    }
}

Failure TrustedFile::Check(const std::filesystem::path& file) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(file, error);
    if (error) {
        return Failure::OfErrno("cannot be found", error.value());
    }
    const std::filesystem::path resolved = std::filesystem::canonical(absolute, error);
    if (error) {
        return Failure::OfErrno("cannot be found", error.value());
    }
    struct stat status {};
    if (::stat(resolved.c_str(), &status) != 0) {
        return Failure::OfErrno("cannot be looked at", errno);
    }
    if (const char* who = WhoElseMayChange(status)) {
        return {.reason = std::string("other users can change it (") + who + ")"};
    }
    if (Failure failure = CheckFolders(resolved.parent_path())) {
        return failure;
    }
    // The link itself can be replaced by whoever may change its folder.
    if (resolved != absolute.lexically_normal()) {
        return CheckFolders(absolute.lexically_normal().parent_path());
    }
    return {};
}

}  // namespace korvel
