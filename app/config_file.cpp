/*
 * Turns a configuration file into numbered key and value entries plus a list of problems in words.
 * The file as a whole is checked first, and a failed check ends the work there; then its text is
 * parsed line by line. A bad line costs only itself: it adds a problem and the lines after it are
 * still read, so a caller must look at the problems as well as the entries.
 */
#include "app/config_file.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/small_file.h"
#include "platform/trusted_file.h"
#include "platform/utf8_text.h"

namespace korvel {
namespace {

// '\n' is not among them, as Parse has already split at it; '\r' is, so that lines ending in CRLF
// lose it with the blanks.
constexpr std::string_view kBlanks = " \t\r";

std::string_view Trim(std::string_view text) {
    const std::size_t start = text.find_first_not_of(kBlanks);
    if (start == std::string_view::npos) {
        return {};
    }
    return text.substr(start, text.find_last_not_of(kBlanks) - start + 1);
}

}  // namespace

std::string ConfigFile::Where(int line) const {
    return m_file.string() + ":" + std::to_string(line);
}

void ConfigFile::Problem(int line, const std::string& reason) {
    m_problems.push_back((line > 0 ? Where(line) : m_file.string()) + ": " + reason);
}

ConfigFile ConfigFile::Read(const std::filesystem::path& file) {
    ConfigFile config;
    config.m_file = file;
    struct stat status {};
    // stat follows links, so a link to a regular file passes the type test below. Only ENOENT
    // counts as missing; EACCES, for one, is a problem.
    if (::stat(file.c_str(), &status) != 0) {
        if (errno == ENOENT) {
            config.m_missing = true;
        } else {
            config.Problem(0, Failure::OfErrno("cannot be looked at", errno).Describe());
        }
        return config;
    }
    if (!S_ISREG(status.st_mode)) {
        config.Problem(0, "not a regular file");
        return config;
    }
    if (Failure unsafe = TrustedFile::Check(file)) {
        config.Problem(0, unsafe.Describe());
        return config;
    }
    if (static_cast<std::uintmax_t>(status.st_size) > kMaxBytes) {
        config.Problem(0, "larger than 1 MiB");
        return config;
    }
    const Expected<std::string> text = SmallFile::Read(file, kMaxBytes);
    if (!text) {
        config.Problem(0, Failure::OfErrno("cannot be read", text.Error().systemError).Describe());
        return config;
    }
    ConfigFile parsed = Parse(file, *text);
    parsed.m_problems.insert(parsed.m_problems.begin(), config.m_problems.begin(),
                             config.m_problems.end());
    return parsed;
}

ConfigFile ConfigFile::Parse(const std::filesystem::path& file, std::string_view text) {
    ConfigFile config;
    config.m_file = file;
    int number = 0;
    while (!text.empty()) {
        ++number;
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        config.ParseLine(line, number);
    }
    return config;
}

void ConfigFile::ParseLine(std::string_view line, int number) {
    if (line.size() > kMaxLine) {
        Problem(number, "longer than " + std::to_string(kMaxLine) + " characters");
        return;
    }
    if (!Utf8Text::Valid(line)) {
        Problem(number, "not UTF-8 text");
        return;
    }
    // NUL is refused here too: DaemonConfig::Load passes values on as C strings, which a NUL would
    // cut short. The cast keeps the bytes of non-ASCII letters, negative where char is signed,
    // from counting as below 0x20.
    for (const char c : line) {
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\r') {
            Problem(number, "holds a control character");
            return;
        }
    }
    // In "a#b # c" the '#' at 1 follows 'a' and stays; the one at 4 follows a blank, so "a#b " is
    // left.
    for (std::size_t hash = line.find('#'); hash != std::string_view::npos;
         hash = line.find('#', hash + 1)) {
        if (hash == 0 || kBlanks.find(line[hash - 1]) != std::string_view::npos) {
            line = line.substr(0, hash);
            break;
        }
    }
    line = Trim(line);
    if (line.empty()) {
        return;
    }
    // The first '=' splits, so "k = a=b" gives the value "a=b".
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
        Problem(number, "expected key = value, not \"" + std::string(line) + "\"");
        return;
    }
    const std::string_view key = Trim(line.substr(0, equals));
    if (key.empty()) {
        Problem(number, "a value without a key");
        return;
    }
    // A key set twice yields two entries, in file order; the caller chooses.
    m_entries.push_back({.key = std::string(key),
                         .value = std::string(Trim(line.substr(equals + 1))),
                         .line = number});
}

}  // namespace korvel
