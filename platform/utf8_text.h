#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvel {

// Text as it may leave the program: the system bus refuses a string that is not UTF-8 (and
// with it the whole message), and JSON and the journal want it too. Text from a hook's error
// output, the network or an old history may hold any byte.
class Utf8Text {
public:
    // Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or code points past
    // U+10FFFF).
    static bool Valid(std::string_view text);
    // `text` with each byte that begins no well-formed character replaced by U+FFFD, cut at
    // `limit` bytes at a character's edge (a cut text ends in "…").
    static std::string Mended(std::string_view text, std::size_t limit = std::string::npos);

private:
    // The length of the well-formed character at the start of `text`; 0 when there is none.
    static std::size_t CharacterAt(std::string_view text);
};

}  // namespace korvel
