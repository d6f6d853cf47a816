/*
 * Sends one request line over a Unix stream socket and collects up to the wanted number of answer
 * lines, on a new connection for each call. A failed connection or write gives an empty string,
 * just as an empty answer does.
 */
#include "tests/support/control_client.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "platform/unique_fd.h"

namespace korvel::test {

std::string SendControlLine(const std::filesystem::path& socket, const std::string& line,
                            int lines) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socket.string();
    // The path must fit together with its terminating null, which is copied too.
    if (path.size() >= sizeof address.sun_path) {
        return {};
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd ||
        ::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return {};
    }
    const std::string request = line + "\n";
    if (::write(fd.Get(), request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
        return {};
    }
    std::string answer;
    char c;
    // Only newlines between lines are kept: with `lines` 2, "a\nb\n" gives "a\nb". If the
    // connection ends early, the text received so far is returned.
    for (int line = 0; line < lines && ::read(fd.Get(), &c, 1) == 1;) {
        if (c == '\n') {
            if (++line < lines) {
                answer += c;
            }
        } else {
            answer += c;
        }
    }
    return answer;
}

}  // namespace korvel::test
