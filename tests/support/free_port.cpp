#include "tests/support/free_port.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

namespace korvel::test {

UniqueFd ListenOnLoopback(int port, int* bound) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (!fd || ::bind(fd.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(fd.Get(), 1) != 0 ||
        ::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&a), &length) != 0) {
        return UniqueFd();
    }
    if (bound != nullptr) {
        *bound = ntohs(a.sin_port);
    }
    return fd;
}

int FreePort() {
    int port = 0;
    return ListenOnLoopback(0, &port) ? port : 0;
}

}  // namespace korvel::test
