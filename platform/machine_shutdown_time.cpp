#include "platform/machine_shutdown_time.h"

#include <systemd/sd-journal.h>

#include <cstdint>
#include <memory>
#include <string>

namespace korvel {
namespace {

// logind's SD_MESSAGE_SHUTDOWN: "System is powering down."
constexpr const char* kPoweringDown = "MESSAGE_ID=98268866d1d54a499c4e98921d93bc40";

}  // namespace

Expected<std::chrono::seconds> MachineShutdownTime::FromJournal() {
    sd_journal* opened = nullptr;
    if (const int r = sd_journal_open(&opened, SD_JOURNAL_LOCAL_ONLY | SD_JOURNAL_SYSTEM); r < 0) {
        return Failure::OfErrno("cannot open the journal", -r);
    }
    const std::unique_ptr<sd_journal, decltype(&sd_journal_close)> journal(opened,
                                                                           &sd_journal_close);
    // The last power-off logind began, and the boot it ended (named by the entry itself: a
    // reader's own idea of this boot's id can differ from the journal's in a container).
    std::uint64_t start = 0;
    const void* data = nullptr;
    std::size_t length = 0;
    if (sd_journal_add_match(journal.get(), kPoweringDown, 0) < 0 ||
        sd_journal_seek_tail(journal.get()) < 0 || sd_journal_previous(journal.get()) <= 0 ||
        sd_journal_get_realtime_usec(journal.get(), &start) < 0 ||
        sd_journal_get_data(journal.get(), "_BOOT_ID", &data, &length) < 0) {
        return Failure{.reason = "the journal keeps no power-off (it may be kept in memory only)"};
    }
    const std::string boot(static_cast<const char*>(data), length);  // "_BOOT_ID=…"
    sd_journal_flush_matches(journal.get());
    std::uint64_t end = 0;
    if (sd_journal_add_match(journal.get(), boot.c_str(), boot.size()) < 0 ||
        sd_journal_seek_tail(journal.get()) < 0 || sd_journal_previous(journal.get()) <= 0 ||
        sd_journal_get_realtime_usec(journal.get(), &end) < 0 || end < start) {
        return Failure{.reason = "the journal does not say when the last power-off ended"};
    }
    // Rounded up: the budget must not come out short.
    return std::chrono::seconds((end - start + 999999) / 1000000);
}

}  // namespace korvel
