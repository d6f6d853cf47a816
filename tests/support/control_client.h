#pragma once

#include <filesystem>
#include <string>

namespace korvel::test {

// Sends one line to korvel-sim's control socket and returns its one-line answer (empty
// when the simulator could not be reached).
std::string SendControlLine(const std::filesystem::path& socket, const std::string& line,
                            int lines = 1);

}  // namespace korvel::test
