#pragma once

#include <cstddef>
#include <string_view>

namespace korvel::web {

// A file of the status page, built into the program: the page works with no internet and
// nothing to install beside the program.
struct PageFile {
    const char* path;  // "/index.html"
    const char* type;  // its Content-Type
    const unsigned char* data;
    std::size_t size;
};

class PageFiles {
public:
    // The file served at `path`; nothing for another path.
    static const PageFile* Find(std::string_view path);
};

}  // namespace korvel::web
