/*
 * Builds a journal entry as a list of "NAME=value" strings and passes it to sd-journal in one
 * call. Send checks the environment switch, has Entry assemble the strings and points an iovec at
 * each. IsStream stands apart and only compares a descriptor with what the environment names.
 */
#include "platform/journal.h"

#include <sys/stat.h>
#include <sys/uio.h>
#include <systemd/sd-journal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace korvel {

bool Journal::Enabled() {
    const char* setting = std::getenv("KORVEL_JOURNAL");
    return setting == nullptr || std::strcmp(setting, "off") != 0;
}

bool Journal::IsStream(int fd) {
    const char* stream = std::getenv("JOURNAL_STREAM");
    struct stat info {};
    if (stream == nullptr || ::fstat(fd, &info) != 0) {
        return false;
    }
    unsigned long long device = 0;
    unsigned long long inode = 0;
    // With "8:1234" the descriptor must be on device 8 and have inode 1234; the variable alone
    // proves nothing, as a stream may have been redirected since it was set.
    return std::sscanf(stream, "%llu:%llu", &device, &inode) == 2 && device == info.st_dev &&
           inode == info.st_ino;
}

std::vector<std::string> Journal::Entry(const std::string& message, int priority,
                                        const std::vector<std::string>& fields) {
    std::vector<std::string> entry{
        "MESSAGE=" + message, "PRIORITY=" + std::to_string(priority),
        std::string("SYSLOG_IDENTIFIER=") + program_invocation_short_name};
    entry.insert(entry.end(), fields.begin(), fields.end());
    return entry;
}

void Journal::Send(const std::string& message, int priority,
                   const std::vector<std::string>& fields) {
    // Read at the first call and kept: a later change of the environment no longer affects Send.
    static const bool enabled = Enabled();
    if (!enabled) {
        return;
    }
    std::vector<std::string> entry = Entry(message, priority, fields);
    // The iovecs point into the strings of `entry`, which must stay unchanged until the send
    // returns.
    std::vector<iovec> parts;
    for (std::string& field : entry) {
        parts.push_back({field.data(), field.size()});
    }
    sd_journal_sendv(parts.data(), static_cast<int>(parts.size()));
}

}  // namespace korvel
