/*
 * Checks and repairs UTF-8 one character at a time. Valid and Mended both walk the text by the
 * length CharacterAt returns, where 0 means that no well-formed character starts here: Valid stops
 * at it, Mended puts in a replacement and steps one byte on.
 */
#include "platform/utf8_text.h"

#include <algorithm>

namespace korvel {

// The text must not be empty, since its first byte is read at once; both callers loop only while
// some is left.
std::size_t Utf8Text::CharacterAt(std::string_view text) {
    const auto byte = static_cast<unsigned char>(text[0]);
    std::size_t length = 0;
    char32_t point = 0;
    if (byte < 0x80) {
        return 1;
    } else if ((byte & 0xE0) == 0xC0) {
        length = 2;
        point = byte & 0x1F;
    } else if ((byte & 0xF0) == 0xE0) {
        length = 3;
        point = byte & 0x0F;
    } else if ((byte & 0xF8) == 0xF0) {
        length = 4;
        point = byte & 0x07;
    } else {
        return 0;
    }
    if (length > text.size()) {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[k]);
        if ((next & 0xC0) != 0x80) {
            return 0;
        }
        point = (point << 6) | (next & 0x3F);
    }
    // The least code point for each length, indexed by that length: C0 80 decodes to 0, below the
    // 0x80 that two bytes need, so it is refused as overlong.
    constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < kLeast[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
        return 0;
    }
    return length;
}

bool Utf8Text::Valid(std::string_view text) {
    while (!text.empty()) {
        const std::size_t length = CharacterAt(text);
        if (length == 0) {
            return false;
        }
        text.remove_prefix(length);
    }
    return true;
}

std::string Utf8Text::Mended(std::string_view text, std::size_t limit) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    static constexpr std::string_view kCut = "\xE2\x80\xA6";
    // Keeps three bytes back for the ellipsis: a limit of 10 leaves room for 7, so twelve ASCII
    // letters become seven and the mark, while eight still come back whole. Under a limit of 3 the
    // room is 0, and the result is the whole text or nothing.
    const std::size_t room =
        limit == std::string::npos ? limit : limit - std::min(limit, kCut.size());
    std::string mended;
    mended.reserve(std::min(text.size(), limit));
    while (!text.empty()) {
        const std::size_t length = CharacterAt(text);
        const std::string_view next = length == 0 ? kReplacement : text.substr(0, length);
        if (room != std::string::npos && mended.size() + next.size() > room) {
            // Whether the rest fits whole, or the text is cut here.
            std::string rest = Mended(text);
            if (mended.size() + rest.size() <= limit) {
                return mended + rest;
            }
            return limit >= kCut.size() ? mended + std::string(kCut) : mended;
        }
        mended += next;
        text.remove_prefix(length == 0 ? 1 : length);
    }
    return mended;
}

}  // namespace korvel
