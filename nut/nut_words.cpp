/*
 * Splits a line into words with one pass over its characters, and quotes a value so that
 * SplitWords reads it back as the same single word.
 */
#include "nut/nut_words.h"

namespace korvel::nut {

std::optional<std::vector<std::string>> SplitWords(std::string_view line) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\\') {
            if (++i == line.size()) {
                return std::nullopt;
            }
            word += line[i];
            inWord = true;
        } else if (c == '"') {
            quoted = !quoted;
            // Set by the quote itself, so that "" yields an empty word instead of none; a"b c"d is
            // the one word ab cd.
            inWord = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (inWord) {
                words.push_back(std::move(word));
                word.clear();
                inWord = false;
            }
        } else {
            word += c;
            inWord = true;
        }
    }
    if (quoted) {
        return std::nullopt;
    }
    if (inWord) {
        words.push_back(std::move(word));
    }
    return words;
}

std::string Quote(std::string_view value) {
    std::string quoted = "\"";
    for (const char c : value) {
        if (c == '"' || c == '\\') {
            // The value a"b becomes "a\"b"; unescaped, its quote would end the word early.
            quoted += '\\';
        }
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

}  // namespace korvel::nut
