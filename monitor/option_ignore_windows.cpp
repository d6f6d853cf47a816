#include "monitor/option_ignore_windows.h"

namespace korvel {

OptionIgnoreWindows::OptionIgnoreWindows(EventLoop& loop, Sink sink)
    : m_loop(loop), m_sink(std::move(sink)) {}

void OptionIgnoreWindows::Restart(ModuleOption option) {
    const int code = static_cast<int>(option);
    m_loop.Post([this, code] {
        m_sink(code, 1);
        // Starting the timer again replaces a running window, which then never closes.
        m_loop.StartTimer(kFirstTimer + code, kWindow, [this, code] {
            m_loop.StopTimer(kFirstTimer + code);
            m_sink(code, 0);
        });
    });
}

}  // namespace korvel
