#include "tests/support/free_port.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace korvel::test {
namespace {

// Whole programs run many at a time, and the kernel may give the same free port to two of
// them in turn before either server has bound it. A port is this process's only once it
// holds the port's lock file, until it ends; another process (or another call here) that
// is given the same port asks the kernel again.
bool ClaimForThisProcess(int port) {
    static std::mutex mutex;
    static std::vector<UniqueFd> held;
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         ("korvel-test-ports-" + std::to_string(::getuid()));
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    const std::string file = (folder / std::to_string(port)).string();
    UniqueFd lock(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!lock || ::flock(lock.Get(), LOCK_EX | LOCK_NB) != 0) {
        return false;
    }
    const std::lock_guard<std::mutex> guard(mutex);
    held.push_back(std::move(lock));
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
