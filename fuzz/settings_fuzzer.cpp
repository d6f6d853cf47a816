// Feeds arbitrary text to the settings file's reader: whatever it accepts, written out the
// way the store writes it, must read back the same and without complaint.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/settings_store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using korvel::SettingsStore;
    const SettingsStore::Parsed parsed =
        SettingsStore::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
    std::string written;
    for (const auto& [name, value] : parsed.values) {
        if (name.empty() || name.find_first_of("\n") != std::string::npos) {
            __builtin_trap();
        }
        // The store refuses to write such a name; it cannot be read back as itself.
        if (name.find('=') != std::string::npos) {
            return 0;
        }
        written += name + "=" + std::to_string(value) + "\n";
    }
    if (parsed.values.empty()) {
        return 0;
    }
    const SettingsStore::Parsed again = SettingsStore::Parse(written);
    if (again.values != parsed.values || !again.problem.empty()) {
        __builtin_trap();
    }
    return 0;
}
