#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/expected.h"
#include "platform/loop_source.h"
#include "platform/unique_fd.h"

namespace korvel {

// One monitor per user: the first start holds a lock file and listens on a local socket,
// both named "RunOnlyOneKorvel" in the runtime directory; a later start finds the lock
// taken, asks the running one to come to the front through the socket, and ends.
// Requests are taken only from the same user (or root), and served by the front's loop: a
// few at a time, each given a second to say what it wants.
class SingleInstance final : public LoopSource {
public:
    enum class Result { kFirst, kHandedOver };

    explicit SingleInstance(std::filesystem::path directory);
    ~SingleInstance() override;
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // $XDG_RUNTIME_DIR, else /run/korvel-monitor for root, else /tmp/korvel-monitor-UID.
    static std::filesystem::path DefaultDirectory();

    // Whether this is the first start; a first start whose requests cannot be listened
    // for says why in `unreachable` and is the only instance still.
    Expected<Result> Acquire(Failure* unreachable);
    // First instance only: `onShow` runs on the loop for each request.
    void ListenForShowRequests(std::function<void()> onShow);

    // LoopSource
    duration Prepare(std::vector<pollfd>& fds) override;
    void Dispatch(std::span<const pollfd> fds) override;

private:
    using Clock = std::chrono::steady_clock;
    // A second start that has connected and not yet said its request.
    struct Caller {
        UniqueFd fd;
        Clock::time_point deadline;
    };
    static constexpr std::size_t kMaxCallers = 4;

    void Take();
    void Hear(Caller& caller);

    std::filesystem::path m_directory;
    UniqueFd m_lock;
    UniqueFd m_listener;
    std::function<void()> m_onShow;
    std::vector<Caller> m_callers;
    bool m_listenerPrepared = false;
};

}  // namespace korvel
