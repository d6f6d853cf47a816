#pragma once

#include <cstdio>
#include <string>

namespace korvel::test {

// All that was written to a temporary file standing in for a stream; the file is closed.
inline std::string ReadAll(std::FILE* file) {
    std::string text;
    std::rewind(file);
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        text.append(buffer, got);
    }
    std::fclose(file);
    return text;
}

}  // namespace korvel::test
