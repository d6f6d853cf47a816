#pragma once

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/unique_fd.h"
#include "sim/pty_server.h"
#include "sim/sim_device.h"

#include "platform/failure.h"

namespace korvel::sim {

// The simulator's event loop: the served terminal, the scenario clock and the control
// channels (a stream of lines such as stdin, and a local socket taking connections).
// Each control line gets its answer on the channel it came from.
class SimRunner {
public:
    SimRunner(SimDevice& device, PtyServer& server, Clock& clock);

    // Lines read from `in` are answered on `out`.
    void AddControlStream(int in, int out);
    Failure ListenControl(const std::filesystem::path& socketPath);

    // Runs until `stop` is set (looked at every 50 ms at the latest) or `stopFd`, if
    // given, becomes readable (a signalfd, say).
    void Run(const std::atomic<bool>& stop, int stopFd = -1);

private:
    struct Channel {
        int in;
        int out;
        UniqueFd owned;  // set for accepted socket connections
        std::string pending;
        bool closed = false;
    };

    void Accept();
    void ReadControl(Channel& channel);

    SimDevice& m_device;
    PtyServer& m_server;
    Clock& m_clock;
    UniqueFd m_listener;
    std::filesystem::path m_socketPath;
    std::vector<Channel> m_channels;
};

}  // namespace korvel::sim
