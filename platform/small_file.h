#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/expected.h"

namespace korvel {

// The small files the monitor reads whole or a line of (its settings and configuration, a
// users file, /proc's one-line files), read through the system's calls: the C++ streams
// would bring in their locale machinery, half a megabyte of the daemon's memory, for a few
// lines.
class SmallFile {
public:
    static constexpr std::size_t kLimit = 1 << 20;

    // At most `limit` bytes from its start; why not (the system's error) when it cannot be
    // opened or read, or is no regular file (a folder, a pipe, a device).
    static Expected<std::string> Read(const std::filesystem::path& file,
                                      std::size_t limit = kLimit);
    // Its first line, without the line's end.
    static Expected<std::string> FirstLine(const std::filesystem::path& file);
    // `text` split at spaces, tabs and line ends, the empty pieces left out.
    static std::vector<std::string> Words(std::string_view text);
    // `text`'s lines, without their ends ("\n"); a last line without one counts.
    static std::vector<std::string_view> Lines(std::string_view text);
};

}  // namespace korvel
