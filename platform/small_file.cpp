#include "platform/small_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/unique_fd.h"

namespace korvel {

Expected<std::string> SmallFile::Read(const std::filesystem::path& file, std::size_t limit) {
    // Without waiting for a writer: a pipe or a device put in a file's place is refused, never
    // read without end.
    const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) {
        return Failure::OfErrno("cannot open " + file.string(), errno);
    }
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0) {
        return Failure::OfErrno("cannot read " + file.string(), errno);
    }
    if (!S_ISREG(info.st_mode)) {
        return Failure::OfErrno(file.string() + " is not a regular file",
                                S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
    }
    std::string text;
    char buffer[4096];
    while (text.size() < limit) {
        const ssize_t got = ::read(fd.Get(), buffer, std::min(sizeof buffer, limit - text.size()));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return Failure::OfErrno("cannot read " + file.string(), errno);
        }
        if (got == 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

Expected<std::string> SmallFile::FirstLine(const std::filesystem::path& file) {
    // A line of /proc or of a state file: a page holds it.
    Expected<std::string> text = Read(file, 4096);
    if (text) {
        text->resize(std::min(text->size(), text->find('\n')));
    }
    return text;
}

std::vector<std::string> SmallFile::Words(std::string_view text) {
    std::vector<std::string> words;
    constexpr std::string_view kSpace = " \t\r\n\v\f";
    for (std::size_t at = text.find_first_not_of(kSpace); at != std::string_view::npos;) {
        const std::size_t end = std::min(text.size(), text.find_first_of(kSpace, at));
        words.emplace_back(text.substr(at, end - at));
        at = text.find_first_not_of(kSpace, end);
    }
    return words;
}

std::vector<std::string_view> SmallFile::Lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = std::min(text.size(), text.find('\n'));
        lines.push_back(text.substr(0, end));
        text.remove_prefix(std::min(text.size(), end + 1));
    }
    return lines;
}

}  // namespace korvel
