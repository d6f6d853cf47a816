#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace korvel {

// The administrator's configuration file as text: "key = value" lines, blank lines and
// comments. A comment is a line whose first character (after blanks) is '#', or the end of
// a line from a '#' that follows a blank, so that "history-days = 30  # a month" reads 30.
// What it does not check is what the keys mean: that is the settings' business.
class ConfigFile {
public:
    static constexpr std::size_t kMaxBytes = 1 << 20;
    static constexpr std::size_t kMaxLine = 4096;

    struct Entry {
        std::string key;
        std::string value;  // without the blanks around it; may be empty
        int line = 0;
    };

    // Reads `file`, refusing one that anyone but root or this user can change (it grants
    // the rights of the service). A file that is not there is `missing`, with no problem.
    static ConfigFile Read(const std::filesystem::path& file);

    const std::filesystem::path& File() const { return m_file; }
    bool Missing() const { return m_missing; }
    const std::vector<Entry>& Entries() const { return m_entries; }
    // Each problem as "FILE:LINE: reason" (or "FILE: reason" for the whole file).
    const std::vector<std::string>& Problems() const { return m_problems; }
    // "FILE:LINE", as problems and the origins of settings name a line.
    std::string Where(int line) const;

private:
    static ConfigFile Parse(const std::filesystem::path& file, std::string_view text);
    void Problem(int line, const std::string& reason);
    void ParseLine(std::string_view line, int number);

    std::filesystem::path m_file;
    bool m_missing = false;
    std::vector<Entry> m_entries;
    std::vector<std::string> m_problems;
};

}  // namespace korvel
