#pragma once

#include <string>
#include <string_view>

namespace korvel {

// Text from the network as a log line or an error may show it: at most `limit` bytes, each
// control character or byte outside ASCII shown as '?', so it can neither break a line nor
// pass for something else.
inline std::string PrintableText(std::string_view text, std::size_t limit) {
    std::string shown(text.substr(0, limit));
    for (char& c : shown) {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
            c = '?';
        }
    }
    return shown;
}

}  // namespace korvel
