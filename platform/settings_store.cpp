#include "platform/settings_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>

#include "platform/unique_fd.h"

namespace korvel {
namespace {

using Values = std::map<std::string, std::int32_t>;

Values Load(const std::filesystem::path& path) {
    Values values;
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        const auto equals = line.find('=');
        if (equals == std::string::npos || equals == 0) {
            continue;
        }
        std::int32_t value = 0;
        const char* first = line.data() + equals + 1;
        const char* last = line.data() + line.size();
        const auto [end, error] = std::from_chars(first, last, value);
        if (error == std::errc() && end == last) {
            values[line.substr(0, equals)] = value;
        }
    }
    return values;
}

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

SettingsStore::SettingsStore(std::filesystem::path directory) : m_directory(std::move(directory)) {}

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

std::optional<std::int32_t> SettingsStore::Read(const std::string& name) const {
    std::lock_guard lock(m_mutex);
    const Values values = Load(FilePath());
    const auto it = values.find(name);
    if (it == values.end()) {
        return std::nullopt;
    }
    return it->second;
}

bool SettingsStore::Write(const std::string& name, std::int32_t value) {
    if (name.empty() || name.find_first_of("=\n") != std::string::npos) {
        return false;
    }
    std::lock_guard lock(m_mutex);
    std::error_code error;
    std::filesystem::create_directories(m_directory, error);
    Values values = Load(FilePath());
    values[name] = value;
    std::ostringstream text;
    for (const auto& [key, number] : values) {
        text << key << '=' << number << '\n';
    }
    const auto temporary = m_directory / "settings.new";
    {
        UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (!fd || !WriteAll(fd.Get(), text.str()) || ::fsync(fd.Get()) != 0) {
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
