#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace korvel {
namespace {

constexpr const char* kName = "RunOnlyOneKorvel";
constexpr const char* kShowRequest = "1030\n";

bool Address(const std::filesystem::path& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof address.sun_path) {
        return false;
    }
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return true;
}

}  // namespace

SingleInstance::SingleInstance(std::filesystem::path directory)
    : m_directory(std::move(directory)) {}

SingleInstance::~SingleInstance() {
    if (m_thread.joinable()) {
        m_stop.Fire();
        m_thread.join();
    }
    if (m_listener) {
        ::unlink((m_directory / kName).c_str());
    }
}

std::filesystem::path SingleInstance::DefaultDirectory() {
    if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir != nullptr && *dir != '\0') {
        return dir;
    }
    if (::geteuid() == 0) {
        return "/run/korvel-monitor";
    }
    return "/tmp/korvel-monitor-" + std::to_string(::geteuid());
}

SingleInstance::Result SingleInstance::Acquire(std::string* error) {
    ::mkdir(m_directory.c_str(), 0700);
    struct stat info {};
    if (::stat(m_directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        (info.st_uid != ::geteuid() && info.st_uid != 0)) {
        *error = "runtime directory " + m_directory.string() + " is missing or not ours";
        return Result::kError;
    }
    const auto lockPath = m_directory / (std::string(kName) + ".lock");
    UniqueFd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!lock) {
        *error = "cannot open " + lockPath.string() + ": " + std::strerror(errno);
        return Result::kError;
    }
    sockaddr_un address{};
    if (!Address(m_directory / kName, address)) {
        *error = "runtime directory path too long";
        return Result::kError;
    }
    if (::flock(lock.Get(), LOCK_EX | LOCK_NB) != 0) {
        UniqueFd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (client && ::connect(client.Get(), reinterpret_cast<const sockaddr*>(&address),
                                sizeof address) == 0) {
            [[maybe_unused]] const ssize_t n =
                ::write(client.Get(), kShowRequest, std::strlen(kShowRequest));
        }
        return Result::kHandedOver;
    }
    m_lock = std::move(lock);
    ::unlink(address.sun_path);
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener ||
        ::bind(listener.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.Get(), 4) != 0) {
        *error = std::string("cannot listen for a second start: ") + std::strerror(errno);
        return Result::kFirst;  // still the only instance; just not reachable
    }
    ::chmod(address.sun_path, 0600);
    m_listener = std::move(listener);
    return Result::kFirst;
}

void SingleInstance::ListenForShowRequests(std::function<void()> onShow) {
    if (!m_listener || m_thread.joinable()) {
        return;
    }
    m_thread = std::thread([this, onShow = std::move(onShow)] {
        while (m_stop.WaitReadable(m_listener.Get())) {
            UniqueFd client(::accept4(m_listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
            ucred peer{};
            socklen_t size = sizeof peer;
            if (!client || ::getsockopt(client.Get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
                (peer.uid != ::geteuid() && peer.uid != 0)) {
                continue;
            }
            char buffer[16] = {};
            pollfd wait{.fd = client.Get(), .events = POLLIN, .revents = 0};
            if (::poll(&wait, 1, 1000) > 0 && ::read(client.Get(), buffer, sizeof buffer - 1) > 0 &&
                std::strcmp(buffer, kShowRequest) == 0) {
                onShow();
            }
        }
    });
}

}  // namespace korvel
