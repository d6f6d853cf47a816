/*
 * Checks that broken UTF-8 is mended into valid text and that long text is shortened without
 * splitting a character.
 */
#include "platform/utf8_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvel {
namespace {

TEST(Utf8Text, EachByteThatBeginsNoCharacterIsReplaced) {
    const std::string r = "\xEF\xBF\xBD";  // U+FFFD
    struct Case {
        std::string text;
        std::string mended;
    };
    // Replacement goes byte by byte: E2 82 followed by x gives two marks and keeps the x. Some
    // literals are split because a hex escape takes every hex digit after it, so B0 followed by C
    // would be read as one number. The text with a NUL passes its length, 3 + 1 + 4 = 8, or it
    // would end at the NUL.
    const std::vector<Case> cases{
        {"DC Input Off", "DC Input Off"},
        {"25 \xC2\xB0"
         "C \xE2\x82\xAC \xF0\x9F\x94\x8B",
         "25 \xC2\xB0"
         "C \xE2\x82\xAC \xF0\x9F\x94\x8B"},
        {"a\xFF"
         "b",
         "a" + r + "b"},
        {"\xC3", r},                          // cut in the middle
        {"\xC0\xAF", r + r},                  // an overlong '/'
        {"\xED\xA0\x80", r + r + r},          // a surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},  // past U+10FFFF
        {"\xE2\x82x", r + r + "x"},
        {std::string("nul\0here", 8), std::string("nul\0here", 8)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Utf8Text::Mended(c.text), c.mended) << c.text;
        EXPECT_TRUE(Utf8Text::Valid(Utf8Text::Mended(c.text)));
        EXPECT_EQ(Utf8Text::Valid(c.text), c.text == c.mended) << c.text;
    }
}

TEST(Utf8Text, ALongTextIsCutAtACharactersEdge) {
    const std::string cut = "\xE2\x80\xA6";
    EXPECT_EQ(Utf8Text::Mended("abcdef", 6), "abcdef") << "what fits is not cut";
    // The limit counts bytes and the mark takes three of them, so 6 - 3 leaves room for abc.
    EXPECT_EQ(Utf8Text::Mended("abcdefg", 6), "abc" + cut);
    // Five two-byte characters in eight bytes: two and the mark, never half of one.
    EXPECT_EQ(Utf8Text::Mended("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 8),
              "\xC3\xA9\xC3\xA9" + cut);
    EXPECT_EQ(Utf8Text::Mended("abcdef", 2), "") << "no room even for the mark";
    // Each bad byte grows to three, 10000 to 30000, so the limit must hold for the mended text,
    // not the input.
    EXPECT_LE(Utf8Text::Mended(std::string(10000, '\xFF'), 4096).size(), 4096u);
}

}  // namespace
}  // namespace korvel
