/*
 * Runs the simulator as a single-threaded poll loop around the device, the pseudo-terminal server
 * and the control channels. Each round advances the device, sends due replies, then waits for host
 * bytes, new control clients, command lines or the stop signal. Control streams and the listening
 * socket are set up before Run, which removes the socket file when it ends. Commands are executed
 * between device steps on the same thread, and their answers go back on the channel they came
 * from.
 */
#include "sim/sim_runner.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace korvel::sim {
namespace {

// Upper bound on a wait, so scenario steps and the stop flag are noticed even when no descriptor
// becomes ready.
constexpr auto kMaxSleep = std::chrono::milliseconds(50);
constexpr std::size_t kMaxLine = 4096;

// Continues after short writes and interrupted calls. On other failures the rest of the text is
// dropped and the caller is not told.
void WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n > 0) {
            text.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return;
        }
    }
}

}  // namespace

SimRunner::SimRunner(SimDevice& device, PtyServer& server, Clock& clock)
    : m_device(device), m_server(server), m_clock(clock) {}

// The descriptors stay the caller's: owned is left empty, so they are not closed here and must
// stay open while Run uses them.
void SimRunner::AddControlStream(int in, int out) {
    m_channels.push_back(
        Channel{.in = in, .out = out, .owned = {}, .pending = {}, .closed = false});
}

Failure SimRunner::ListenControl(const std::filesystem::path& socketPath) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socketPath.string();
    // The >= leaves room for the terminating zero that the copy below includes.
    if (path.size() >= sizeof address.sun_path) {
        return {.reason = "control socket path too long: " + path};
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    ::unlink(path.c_str());
    // The path was unlinked first because bind fails when a file of that name already exists, such
    // as a socket left by an earlier run.
    if (!fd || ::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd.Get(), 4) != 0) {
        return Failure::OfErrno("cannot listen on " + path, errno);
    }
    // Recorded after success alone, so a failed attempt gives Run neither a listener to poll nor a
    // path to remove.
    m_listener = std::move(fd);
    m_socketPath = socketPath;
    return {};
}

void SimRunner::Accept() {
    const int fd = ::accept4(m_listener.Get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
        m_channels.push_back(
            Channel{.in = fd, .out = fd, .owned = UniqueFd(fd), .pending = {}, .closed = false});
    }
}

void SimRunner::ReadControl(Channel& channel) {
    char buffer[512];
    // One read per readiness report; a second could block on a descriptor that is not
    // non-blocking.
    const ssize_t n = ::read(channel.in, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
        return;
    }
    // End of stream or a hard error. An unfinished line still in pending is not executed.
    if (n <= 0) {
        channel.closed = true;
        return;
    }
    channel.pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t newline;
    // One read may bring several commands or part of one; complete lines are answered in order and
    // the remainder waits for more bytes.
    while ((newline = channel.pending.find('\n')) != std::string::npos) {
        const std::string line = channel.pending.substr(0, newline);
        channel.pending.erase(0, newline + 1);
        if (line.find_first_not_of(" \t\r") == std::string::npos) {
            continue;
        }
        std::string answer = m_device.Execute(line, m_clock.Now());
        // An answer to "plug" must find the device already back under its link.
        m_server.FollowPlugState();
        if (answer.empty() || answer.back() != '\n') {
            answer += '\n';
        }
        WriteAll(channel.out, answer);
    }
    // Checked after complete lines are taken out, so it limits just the unfinished tail.
    if (channel.pending.size() > kMaxLine) {
        WriteAll(channel.out, "error: line too long\n");
        channel.pending.clear();
    }
}

void SimRunner::Run(const std::atomic<bool>& stop, int stopFd) {
    while (!stop.load()) {
        m_device.AdvanceTo(m_clock.Now());
        m_server.FollowPlugState();
        const auto untilNext = m_server.SendDue();
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::min<Clock::duration>(untilNext.value_or(kMaxSleep), kMaxSleep));

        // Positions matter: 0 is the server, 1 the listener, 2 the stop descriptor, then the
        // channels in order. Unused entries hold -1, which poll skips, so the indexes stay
        // aligned.
        std::vector<pollfd> fds;
        fds.push_back({.fd = m_server.Fd(), .events = POLLIN, .revents = 0});
        fds.push_back({.fd = m_listener ? m_listener.Get() : -1, .events = POLLIN, .revents = 0});
        fds.push_back({.fd = stopFd, .events = POLLIN, .revents = 0});
        for (const Channel& channel : m_channels) {
            fds.push_back({.fd = channel.closed ? -1 : channel.in, .events = POLLIN, .revents = 0});
        }
        // The cast to milliseconds rounds down, so one is added: with 2.4 ms to go, waiting 2
        // would wake too early and 3 does not.
        const int timeout = untilNext ? static_cast<int>(std::max<long>(wait.count(), 0)) + 1
                                      : static_cast<int>(wait.count());
        const int ready = ::poll(fds.data(), fds.size(), timeout);
        if (ready <= 0) {
            continue;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            m_server.OnReadable();
        }
        if ((fds[1].revents & POLLIN) != 0) {
            Accept();
        }
        if ((fds[2].revents & POLLIN) != 0) {
            break;
        }
        constexpr std::size_t kFirstChannel = 3;
        // Bounded by fds, not m_channels: a client accepted above has no poll result yet and waits
        // for the next round.
        for (std::size_t i = kFirstChannel; i < fds.size(); ++i) {
            // Hang-ups and errors also lead to a read, which is how a closed channel is found.
            if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                ReadControl(m_channels[i - kFirstChannel]);
            }
        }
        // Erased after the loop because removal shifts the indexes. Closed borrowed streams stay
        // in the list and are polled as -1.
        std::erase_if(m_channels, [](const Channel& c) { return c.closed && c.owned; });
    }
    if (!m_socketPath.empty()) {
        ::unlink(m_socketPath.string().c_str());
    }
}

}  // namespace korvel::sim
