#include "web/page_files.h"

namespace korvel::web {

// Written at build time from web/page/ (cmake/EmbedFiles.cmake).
extern const PageFile kPageFiles[];
extern const std::size_t kPageFileCount;

const PageFile* PageFiles::Find(std::string_view path) {
    for (std::size_t i = 0; i < kPageFileCount; ++i) {
        if (path == kPageFiles[i].path) {
            return &kPageFiles[i];
        }
    }
    return nullptr;
}

}  // namespace korvel::web
