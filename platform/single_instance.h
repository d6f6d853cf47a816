#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "platform/stop_event.h"
#include "platform/unique_fd.h"

namespace korvel {

// One monitor per user: the first start holds a lock file and listens on a local socket,
// both named "RunOnlyOneKorvel" in the runtime directory; a later start finds the lock
// taken, asks the running one to come to the front through the socket, and ends.
// Requests are taken only from the same user (or root).
class SingleInstance {
public:
    enum class Result { kFirst, kHandedOver, kError };

    explicit SingleInstance(std::filesystem::path directory);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // $XDG_RUNTIME_DIR, else /run/korvel-monitor for root, else /tmp/korvel-monitor-UID.
    static std::filesystem::path DefaultDirectory();

    Result Acquire(std::string* error);
    // First instance only: `onShow` runs on a listener thread for each request.
    void ListenForShowRequests(std::function<void()> onShow);

private:
    std::filesystem::path m_directory;
    UniqueFd m_lock;
    UniqueFd m_listener;
    StopEvent m_stop;
    std::thread m_thread;
};

}  // namespace korvel
