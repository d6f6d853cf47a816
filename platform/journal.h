#pragma once

#include <string>
#include <vector>

namespace korvel {

// Structured entries in the system journal ("FIELD=value" each), under the program's own
// name as identifier (korvel-monitord, korvel-monitor), the one systemd gives the lines of
// its standard streams, so that `journalctl -t korvel-monitord` finds both, and field
// filters find the entries. Without a journal (or with KORVEL_JOURNAL=off, as the tests
// run) nothing is sent and nothing fails.
class Journal {
public:
    // syslog(3)'s priorities.
    static constexpr int kError = 3;
    static constexpr int kWarning = 4;
    static constexpr int kNotice = 5;
    static constexpr int kInfo = 6;

    static void Send(const std::string& message, int priority,
                     const std::vector<std::string>& fields = {});
    // The entry Send sends: the message, the priority, the identifier, then `fields`.
    static std::vector<std::string> Entry(const std::string& message, int priority,
                                          const std::vector<std::string>& fields);
    // Whether entries are sent (not with KORVEL_JOURNAL=off).
    static bool Enabled();
    // Whether `fd` is the stream systemd connected to the journal (JOURNAL_STREAM names its
    // device and inode): what is written there is in the journal already.
    static bool IsStream(int fd);
};

}  // namespace korvel
