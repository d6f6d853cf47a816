// Feeds arbitrary line bytes to the reply search and check of CMcuLink::Receive, and a
// whole poll's worth of arbitrary bytes through PollBattery into DecodeBattery.
//
// Input layout: byte 0 picks the reply length D (mod 251), byte 1 the expected echo,
// byte 2 the split between the Receive part and the poll part; the rest is line noise.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "link/battery_poller.h"
#include "link/mcu_link.h"
#include "platform/virtual_clock.h"
#include "sim/sim_device.h"
#include "sim/sim_port.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace korvel;
    if (size < 3) {
        return 0;
    }
    const auto length = static_cast<std::uint8_t>(data[0] % 251);
    const std::uint8_t echo = data[1];
    const std::size_t split = 3 + (size - 3) * data[2] / 255;

    VirtualClock clock;
    sim::SimDevice device(clock.Now(), sim::Scenario{});
    device.Faults().silent = true;  // only the fuzzer's bytes are on the line
    sim::SimPort port(device, clock);
    port.Open(1, 9600);
    CMcuLink link(&port, clock);

    std::vector<std::uint8_t> destination(length + 1, 0xA5);
    port.Inject(std::vector<std::uint8_t>(data + 3, data + split));
    const bool ok = link.Receive(destination.data(), length, echo);
    if (!ok) {
        for (std::size_t i = 0; i < length; ++i) {
            if (destination[i] != 0xA5) {
                __builtin_trap();  // a rejected reply must leave the destination alone
            }
        }
    }
    if (destination[length] != 0xA5) {
        __builtin_trap();  // never written past the reply's data
    }

    BatterySnapshot snapshot;
    std::atomic<bool> comok{true};
    std::atomic<bool> shutdown{false};
    BatteryPoller poller(link, clock, snapshot, nullptr, comok, shutdown);
    port.Inject(std::vector<std::uint8_t>(data + split, data + size));
    for (int index = 0; index < BatterySnapshot::kPacks; ++index) {
        poller.PollBattery(index);
        poller.DecodeBattery(index);
        if (snapshot.capacityLow[index] && !snapshot.present[index]) {
            __builtin_trap();  // an absent pack is never low
        }
    }
    return 0;
}
