#include "platform/machine_shutdown_time.h"

#include <systemd/sd-id128.h>
#include <systemd/sd-journal.h>

#include <cstdint>
#include <memory>
#include <string>

namespace korvel {
namespace {

// logind's SD_MESSAGE_SHUTDOWN: "System is powering down."
constexpr const char* kPoweringDown = "MESSAGE_ID=98268866d1d54a499c4e98921d93bc40";
// A journal's lines of one boot are walked back at most this far to find the boot before.
constexpr int kMostSteps = 100000;

std::string BootMatch(sd_id128_t boot) {
    char id[SD_ID128_STRING_MAX];
    return std::string("_BOOT_ID=") + sd_id128_to_string(boot, id);
}

}  // namespace

Expected<std::chrono::seconds> MachineShutdownTime::FromJournal() {
    sd_journal* opened = nullptr;
    if (const int r = sd_journal_open(&opened, SD_JOURNAL_LOCAL_ONLY | SD_JOURNAL_SYSTEM); r < 0) {
        return Failure::OfErrno("cannot open the journal", -r);
    }
    const std::unique_ptr<sd_journal, decltype(&sd_journal_close)> journal(opened,
                                                                           &sd_journal_close);
    sd_id128_t boot{};
    if (const int r = sd_id128_get_boot(&boot); r < 0) {
        return Failure::OfErrno("this boot's id is unknown", -r);
    }
    // This boot's first line, then the line before it: the earlier boot's last.
    const std::string thisBoot = BootMatch(boot);
    std::uint64_t bootStart = 0;
    if (sd_journal_add_match(journal.get(), thisBoot.c_str(), 0) < 0 ||
        sd_journal_seek_head(journal.get()) < 0 || sd_journal_next(journal.get()) <= 0 ||
        sd_journal_get_realtime_usec(journal.get(), &bootStart) < 0) {
        return Failure{.reason = "the journal has no line of this boot"};
    }
    sd_journal_flush_matches(journal.get());
    sd_journal_seek_realtime_usec(journal.get(), bootStart);
    sd_id128_t earlier{};
    std::uint64_t end = 0;
    for (int step = 0;; ++step) {
        std::uint64_t monotonic = 0;
        if (step == kMostSteps || sd_journal_previous(journal.get()) <= 0) {
            return Failure{.reason = "the journal keeps no earlier boot"};
        }
        if (sd_journal_get_monotonic_usec(journal.get(), &monotonic, &earlier) >= 0 &&
            !sd_id128_equal(earlier, boot) &&
            sd_journal_get_realtime_usec(journal.get(), &end) >= 0) {
            break;
        }
    }
    sd_journal_flush_matches(journal.get());
    const std::string earlierBoot = BootMatch(earlier);
    std::uint64_t start = 0;
    if (sd_journal_add_match(journal.get(), earlierBoot.c_str(), 0) < 0 ||
        sd_journal_add_match(journal.get(), kPoweringDown, 0) < 0 ||
        sd_journal_seek_tail(journal.get()) < 0 || sd_journal_previous(journal.get()) <= 0 ||
        sd_journal_get_realtime_usec(journal.get(), &start) < 0 || start > end) {
        return Failure{.reason = "the boot before this one did not end in a power-off"};
    }
    // Rounded up: the budget must not come out short.
    return std::chrono::seconds((end - start + 999999) / 1000000);
}

}  // namespace korvel
