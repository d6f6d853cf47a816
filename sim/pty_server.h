#pragma once

#include <deque>
#include <filesystem>
#include <string>

#include "platform/clock.h"
#include "platform/unique_fd.h"
#include "sim/sim_device.h"

#include "platform/failure.h"

namespace korvel::sim {

// Serves a SimDevice on a terminal: a new pseudo-terminal whose slave end the monitor
// opens as its port, or an existing device (one end of a null-modem pair). Unplugging the
// device closes the pseudo-terminal and leaves the link dangling, so the host's reads fail
// and its opens find nothing, as with a pulled USB bridge behind a port link; plugging it
// back opens a new one and links it again.
class PtyServer {
public:
    PtyServer(SimDevice& device, Clock& clock);
    ~PtyServer();

    PtyServer(const PtyServer&) = delete;
    PtyServer& operator=(const PtyServer&) = delete;

    Failure OpenPty();
    Failure OpenDevice(const std::string& path);
    // Keeps a symlink at `link` pointing at the served device, such as PORTDIR/com1.
    Failure SetLink(const std::filesystem::path& link);

    const std::string& DevicePath() const { return m_devicePath; }
    // The descriptor to poll for the host's bytes; -1 while unplugged.
    int Fd() const { return m_fd.Get(); }

    // Reads what the host wrote and schedules the replies.
    void OnReadable();
    // Writes the replies that are due; returns the time until the next one, if any.
    std::optional<Clock::duration> SendDue();
    // Follows the device's plugged state.
    void FollowPlugState();

private:
    Failure Relink();
    Failure PointLinkAt(const std::string& target);

    SimDevice& m_device;
    Clock& m_clock;
    bool m_isPty = false;
    UniqueFd m_fd;
    // The server keeps the slave end open too, so that the master never sees a hang-up
    // while the monitor has the port closed.
    UniqueFd m_slaveHold;
    std::string m_devicePath;
    std::filesystem::path m_link;
    std::deque<SimDevice::Transmission> m_outgoing;
};

}  // namespace korvel::sim
