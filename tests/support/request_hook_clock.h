#pragma once

#include <cstdint>
#include <functional>
#include <utility>

#include "platform/virtual_clock.h"
#include "sim/sim_port.h"

namespace korvel::test {

// The virtual clock, running `hook` once from within the first wait after a request with
// command `code` went out on `port`: the moment another thread (or the module) would act
// while that exchange is under way.
class RequestHookClock final : public Clock {
public:
    RequestHookClock(VirtualClock& clock, const sim::SimPort& port)
        : m_clock(clock), m_port(port) {}
    time_point Now() const override { return m_clock.Now(); }
    void SleepFor(duration d) override {
        const auto& writes = m_port.Writes();
        if (hook && !writes.empty() && writes.back().size() > 2 && writes.back()[2] == code) {
            std::exchange(hook, nullptr)();
        }
        m_clock.SleepFor(d);
    }

    std::uint8_t code = 0;
    std::function<void()> hook;

private:
    VirtualClock& m_clock;
    const sim::SimPort& m_port;
};

}  // namespace korvel::test
