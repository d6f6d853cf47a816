#include "monitor/option_ignore_windows.h"

namespace korvel {

OptionIgnoreWindows::OptionIgnoreWindows(EventLoop& loop, Sink sink)
    : m_loop(loop), m_sink(std::move(sink)) {}

void OptionIgnoreWindows::Restart(ModuleOption option) {
    const int timer = kFirstTimer + static_cast<int>(option);
    m_loop.Post([this, option, timer] {
        m_sink(option, true);
        // Starting the timer again replaces a running window, which then never closes.
        m_loop.StartTimer(timer, kWindow, [this, option, timer] {
            m_loop.StopTimer(timer);
            m_sink(option, false);
        });
    });
}

}  // namespace korvel
