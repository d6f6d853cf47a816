#pragma once

#include <chrono>
#include <functional>

#include "link/option_switches.h"
#include "platform/event_loop.h"

namespace korvel {

// After the user switches an option, the module's reported state of that option is
// ignored for 5 s, so that the command has time to go out and take effect: the ignore
// message goes out with 1 at once and with 0 when the window ends. A second switch within
// the window restarts it without ending the first (1, 1, then 0 once). The windows are
// timers on the controller's loop.
class OptionIgnoreWindows {
public:
    static constexpr std::chrono::milliseconds kWindow{5000};
    static constexpr int kFirstTimer = 200;  // + the option's number

    // The controller's ignore message: the option, set or cleared.
    using Sink = std::function<void(ModuleOption option, bool ignore)>;

    OptionIgnoreWindows(EventLoop& loop, Sink sink);

    // Any thread.
    void Restart(ModuleOption option);

private:
    EventLoop& m_loop;
    Sink m_sink;
};

}  // namespace korvel
