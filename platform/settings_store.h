#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace korvel {

// The program's two stored values ("VALUE", the port the module last answered on, and
// "LowCapacity", the shutdown threshold) as named 32-bit integers in a small text file,
// one "NAME=VALUE" a line. A write replaces the file atomically (write, fsync, rename),
// so a power cut never leaves it half-written. A file that cannot be read whole (a
// directory, unreadable, far too large) gives the defaults and is never replaced, since
// that would lose what it holds; lines that are not NAME=NUMBER are passed over, and the
// file is rewritten only when a value really changes.
class SettingsStore {
public:
    using Values = std::map<std::string, std::int32_t>;
    struct Parsed {
        Values values;
        std::string problem;  // the first line passed over, or "empty"; empty if none
    };

    explicit SettingsStore(std::filesystem::path directory);

    // The file's text: "NAME=VALUE" lines; anything else is passed over and named.
    static Parsed Parse(std::string_view text);

    // $KORVEL_STATE_DIR, else /var/lib/korvel-monitor for root, else
    // $XDG_STATE_HOME/korvel-monitor (~/.local/state/korvel-monitor).
    static std::filesystem::path DefaultDirectory();

    std::optional<std::int32_t> Read(const std::string& name) const;
    // False when the file could not be replaced, or must not be (see above).
    bool Write(const std::string& name, std::int32_t value);
    // What is wrong with the file as it stands, for a message at start ("PATH: why").
    std::optional<std::string> Problem() const;

    std::filesystem::path FilePath() const { return m_directory / "settings"; }

private:
    std::filesystem::path m_directory;
    mutable std::mutex m_mutex;
};

}  // namespace korvel
