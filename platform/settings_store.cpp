#include "platform/settings_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <map>
#include <system_error>

#include "platform/small_file.h"
#include "platform/unique_fd.h"

namespace korvel {
namespace {

using Values = SettingsStore::Values;

// No settings file of ours comes near this; a larger one is not ours to read or replace.
constexpr std::uintmax_t kMaxFileSize = 64 * 1024;

struct Loaded {
    Values values;
    // Why the file could not be read whole, or what in it was passed over; empty if fine.
    std::string problem;
    // The file exists but could not be read: replacing it would lose what it holds.
    bool unreadable = false;
};

Loaded Load(const std::filesystem::path& path) {
    Loaded loaded;
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (status.type() == std::filesystem::file_type::not_found) {
        return loaded;
    }
    if (error || status.type() != std::filesystem::file_type::regular) {
        loaded.problem = error ? error.message() : "not a regular file";
        loaded.unreadable = true;
        return loaded;
    }
    const auto size = std::filesystem::file_size(path, error);
    if (!error && size > kMaxFileSize) {
        loaded.problem = "too large (" + std::to_string(size) + " bytes)";
        loaded.unreadable = true;
        return loaded;
    }
    const Expected<std::string> text = SmallFile::Read(path, kMaxFileSize);
    if (!text) {
        loaded.problem = std::string("cannot be read: ") + std::strerror(text.Error().systemError);
        loaded.unreadable = true;
        return loaded;
    }
    const SettingsStore::Parsed parsed = SettingsStore::Parse(*text);
    loaded.values = parsed.values;
    loaded.problem = parsed.problem;
    return loaded;
}

// write may take only part of the text, so the rest is offered again. A result of 0 counts as
// failure, which keeps the loop from spinning.
bool WriteAll(int fd, const std::string& text) {
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

SettingsStore::Parsed SettingsStore::Parse(std::string_view text) {
    Parsed parsed;
    int lineNumber = 0;
    int badLines = 0;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        // The last line may lack a newline. There npos + 1 would wrap to 0 and the same text would
        // be parsed forever.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        ++lineNumber;
        const auto equals = line.find('=');
        std::int32_t value = 0;
        const char* last = line.data() + line.size();
        if (equals != std::string_view::npos && equals != 0) {
            const auto [stop, error] = std::from_chars(line.data() + equals + 1, last, value);
            // The number must fill the rest of the line and fit 32 bits: "A=-5" passes, while "A=5
            // ", "A=" and "A=3000000000" do not.
            if (error == std::errc() && stop == last) {
                parsed.values[std::string(line.substr(0, equals))] = value;
                continue;
            }
        }
        // Blank lines are skipped without being counted as bad.
        if (!line.empty() && ++badLines == 1) {
            parsed.problem = "line " + std::to_string(lineNumber) + " is not NAME=NUMBER";
        }
    }
    if (lineNumber == 0) {
        parsed.problem = "empty";
    } else if (badLines > 1) {
        parsed.problem += " (and " + std::to_string(badLines - 1) + " more)";
    }
    return parsed;
}

SettingsStore::SettingsStore(std::filesystem::path directory) : m_directory(std::move(directory)) {}

// Root never gets as far as XDG_STATE_HOME. Without HOME the path falls back to
// /tmp/.local/state/korvel-monitor.
std::filesystem::path SettingsStore::DefaultDirectory() {
    if (const char* dir = std::getenv("KORVEL_STATE_DIR"); dir != nullptr && *dir != '\0') {
        return dir;
    }
    if (::geteuid() == 0) {
        return "/var/lib/korvel-monitor";
    }
    if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && *state != '\0') {
        return std::filesystem::path(state) / "korvel-monitor";
    }
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home != nullptr ? home : "/tmp") / ".local/state/korvel-monitor";
}

// An unreadable file, a missing file and an absent name all give nullopt; Problem tells the first
// from the others.
std::optional<std::int32_t> SettingsStore::Read(const std::string& name) const {
    std::lock_guard lock(m_mutex);
    const Values values = Load(FilePath()).values;
    const auto it = values.find(name);
    if (it == values.end()) {
        return std::nullopt;
    }
    return it->second;
}

std::optional<std::string> SettingsStore::Problem() const {
    std::lock_guard lock(m_mutex);
    std::string problem = Load(FilePath()).problem;
    if (problem.empty()) {
        return std::nullopt;
    }
    return FilePath().string() + ": " + problem;
}

bool SettingsStore::Write(const std::string& name, std::int32_t value) {
    if (name.empty() || name.find_first_of("=\n") != std::string::npos) {
        return false;
    }
    std::lock_guard lock(m_mutex);
    Loaded loaded = Load(FilePath());
    if (loaded.unreadable) {
        return false;
    }
    Values& values = loaded.values;
    if (const auto it = values.find(name); it != values.end() && it->second == value) {
        return true;  // nothing changes, so the file stays as it is
    }
    std::error_code error;
    std::filesystem::create_directories(m_directory, error);
    values[name] = value;
    std::string text;
    for (const auto& [key, number] : values) {
        text += key + '=' + std::to_string(number) + '\n';
    }
    const auto temporary = m_directory / "settings.new";
    {
        UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (!fd || !WriteAll(fd.Get(), text) || ::fsync(fd.Get()) != 0) {
            ::unlink(temporary.c_str());
            return false;
        }
    }
    if (::rename(temporary.c_str(), FilePath().c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    UniqueFd dir(::open(m_directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) {
        ::fsync(dir.Get());
    }
    return true;
}

}  // namespace korvel
