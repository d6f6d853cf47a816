// Feeds arbitrary line bytes to the reply search and check of CMcuLink::Receive, and
// arbitrary replies, one to each request, through two PollBattery calls into DecodeBattery.
//
// Input layout: byte 0 picks the reply length D (mod 251), byte 1 the expected echo,
// byte 2 the split between the Receive part and the poll part. The Receive part is on the
// line before the read; the poll part is a list of answers, each a length byte L (mod 32)
// and L bytes, put on the line after each request in turn, as a module would.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "link/battery_poller.h"
#include "link/mcu_link.h"
#include "link/serial_port.h"
#include "platform/virtual_clock.h"

namespace {

// A line whose far end answers each request with the next scripted answer.
class ScriptedLine final : public korvel::SerialPort {
public:
    explicit ScriptedLine(std::span<const std::uint8_t> answers) : m_answers(answers) {}

    void Put(std::span<const std::uint8_t> bytes) {
        m_input.insert(m_input.end(), bytes.begin(), bytes.end());
    }

    int Open(int, int) override { return 1; }
    int Close() override { return 1; }
    bool IsOpen() const override { return true; }
    bool DeviceLost() const override { return false; }
    korvel::PortError LastOpenError() const override { return {}; }
    void DiscardInput() override { m_input.clear(); }
    int Write(const std::uint8_t*, int count) override {
        if (!m_answers.empty()) {
            const std::size_t length =
                std::min<std::size_t>(m_answers[0] % 32, m_answers.size() - 1);
            Put(m_answers.subspan(1, length));
            m_answers = m_answers.subspan(1 + length);
        }
        return count;
    }
    int Read(std::uint8_t* buffer, int count) override {
        int received = 0;
        for (; received < count && !m_input.empty(); ++received) {
            buffer[received] = m_input.front();
            m_input.pop_front();
        }
        return received;
    }

private:
    std::span<const std::uint8_t> m_answers;
    std::deque<std::uint8_t> m_input;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace korvel;
    if (size < 3) {
        return 0;
    }
    const auto length = static_cast<std::uint8_t>(data[0] % 251);
    const std::uint8_t echo = data[1];
    const std::size_t split = 3 + (size - 3) * data[2] / 255;
    const std::span<const std::uint8_t> input(data, size);

    VirtualClock clock;
    ScriptedLine line(input.subspan(split));
    CMcuLink link(&line, clock);

    std::vector<std::uint8_t> destination(length + 1, 0xA5);
    line.Put(input.subspan(3, split - 3));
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
    line.DiscardInput();
    for (int index = 0; index < BatterySnapshot::kPacks; ++index) {
        poller.PollBattery(index);
        poller.DecodeBattery(index);
        if (snapshot.capacityLow[index] && !snapshot.present[index]) {
            __builtin_trap();  // an absent pack is never low
        }
    }
    return 0;
}
