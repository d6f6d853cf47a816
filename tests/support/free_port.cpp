#include "tests/support/free_port.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace korvel::test {
namespace {

// Whole programs run many at a time, and the kernel may give the same free port to two of
// them in turn before either server has bound it. A port is this process's only once it
// holds the port's name in the abstract socket namespace, which nothing else can bind
// until the process ends; another process (or another call here) given the same port asks
// the kernel again. No file is left behind, and the kernel frees the name however the
// process ends.
bool ClaimForThisProcess(int port) {
    static std::mutex mutex;
    static std::vector<UniqueFd> held;
    UniqueFd claim(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const std::string name = "korvel-test-port-" + std::to_string(port);
    name.copy(a.sun_path + 1, sizeof a.sun_path - 1);  // sun_path[0] == 0: abstract
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (!claim || ::bind(claim.Get(), reinterpret_cast<sockaddr*>(&a), length) != 0) {
        return false;
    }
    const std::lock_guard<std::mutex> guard(mutex);
    held.push_back(std::move(claim));
    return true;
}

}  // namespace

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

UniqueFd ConnectToLoopback(int port, int receiveBuffer) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (receiveBuffer > 0) {
        ::setsockopt(fd.Get(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!fd || ::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        return UniqueFd();
    }
    return fd;
}

int FreePort() {
    for (int attempt = 0; attempt < 100; ++attempt) {
        int port = 0;
        if (!ListenOnLoopback(0, &port)) {
            return 0;
        }
        if (ClaimForThisProcess(port)) {
            return port;
        }
    }
    return 0;
}

}  // namespace korvel::test
