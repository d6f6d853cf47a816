#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::nut {

// The network protocol's words: separated by blanks, a word in double quotes may hold
// blanks, and a backslash takes the next character as it stands (inside quotes or out).
// Nothing for an unbalanced quote or a backslash at the end.
std::optional<std::vector<std::string>> SplitWords(std::string_view line);

// `value` in double quotes, with its quotes and backslashes escaped.
std::string Quote(std::string_view value);

}  // namespace korvel::nut
