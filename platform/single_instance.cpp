#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace korvel {
namespace {

constexpr const char* kName = "RunOnlyOneKorvel";
constexpr const char* kShowRequest = "1030\n";

// The terminating null must fit as well, so a path exactly as long as sun_path is refused.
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

// A start that was handed over has no listener and so leaves the first one's socket alone. The
// lock file stays: if it were removed, two starts could lock different files under the same name.
SingleInstance::~SingleInstance() {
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

Expected<SingleInstance::Result> SingleInstance::Acquire(Failure* unreachable) {
    ::mkdir(m_directory.c_str(), 0700);
    struct stat info {};
    if (::stat(m_directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        (info.st_uid != ::geteuid() && info.st_uid != 0)) {
        return Failure{.reason =
                           "runtime directory " + m_directory.string() + " is missing or not ours"};
    }
    const auto lockPath = m_directory / (std::string(kName) + ".lock");
    UniqueFd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!lock) {
        return Failure::OfErrno("cannot open " + lockPath.string(), errno);
    }
    sockaddr_un address{};
    if (!Address(m_directory / kName, address)) {
        return Failure{.reason = "runtime directory path too long"};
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
        *unreachable = Failure::OfErrno("cannot listen for a second start", errno);
        return Result::kFirst;
    }
    ::chmod(address.sun_path, 0600);
    m_listener = std::move(listener);
    return Result::kFirst;
}

void SingleInstance::ListenForShowRequests(std::function<void()> onShow) {
    m_onShow = std::move(onShow);
}

LoopSource::duration SingleInstance::Prepare(std::vector<pollfd>& fds) {
    // While the caller list is full the listener is not polled and new connections wait in its
    // backlog. The flag tells Dispatch whether fds[0] is the listener.
    m_listenerPrepared = m_listener && m_onShow && m_callers.size() < kMaxCallers;
    if (m_listenerPrepared) {
        fds.push_back({.fd = m_listener.Get(), .events = POLLIN, .revents = 0});
    }
    std::optional<Clock::time_point> next;
    for (const Caller& caller : m_callers) {
        fds.push_back({.fd = caller.fd.Get(), .events = POLLIN, .revents = 0});
        next = next ? std::min(*next, caller.deadline) : caller.deadline;
    }
    // The earliest deadline limits the wait: with 300 ms and 700 ms left it is 300 ms. One already
    // past gives zero, and no callers give -1.
    return next ? std::max<duration>(*next - Clock::now(), duration::zero()) : duration(-1);
}

void SingleInstance::Dispatch(std::span<const pollfd> fds) {
    // The callers as prepared: one taken now joins the next round.
    const std::size_t prepared = fds.size() - (m_listenerPrepared ? 1 : 0);
    for (std::size_t i = 0; i < prepared; ++i) {
        // With the listener and two callers, fds has 3 entries and prepared is 2, so caller 0 is
        // at fds[1] and caller 1 at fds[2].
        if (fds[fds.size() - prepared + i].revents != 0) {
            Hear(m_callers[i]);
        }
    }
    const auto now = Clock::now();
    // Done after the loop, since erasing earlier would shift callers away from their entries. Hear
    // closes the descriptor of each caller it serves, which marks it for removal here.
    std::erase_if(m_callers,
                  [now](const Caller& caller) { return !caller.fd || now >= caller.deadline; });
    if (m_listenerPrepared && fds[0].revents != 0) {
        Take();
    }
}

// The peer's user id comes from the kernel, not from the caller's own words. Returning early
// closes the connection, and SOCK_NONBLOCK keeps the read in Hear from stalling the loop.
void SingleInstance::Take() {
    UniqueFd client(::accept4(m_listener.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    ucred peer{};
    socklen_t size = sizeof peer;
    if (!client || ::getsockopt(client.Get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
        (peer.uid != ::geteuid() && peer.uid != 0)) {
        return;
    }
    m_callers.push_back(
        {.fd = std::move(client), .deadline = Clock::now() + std::chrono::seconds(1)});
}

// A caller gets one read: a partial or different message is dropped and the connection closed. The
// spare zero byte keeps the buffer terminated for strcmp.
void SingleInstance::Hear(Caller& caller) {
    char buffer[16] = {};
    if (::read(caller.fd.Get(), buffer, sizeof buffer - 1) > 0 &&
        std::strcmp(buffer, kShowRequest) == 0 && m_onShow) {
        m_onShow();
    }
    caller.fd.Reset();
}

}  // namespace korvel
