#include "sim/fault_injector.h"

#include <span>

#include "link/frame.h"

namespace korvel::sim {
namespace {

bool Take(int& counter) {
    if (counter <= 0) {
        return false;
    }
    --counter;
    return true;
}

}  // namespace

// Take comes last, so a request with another code leaves the counter alone.
bool FaultInjector::Hears(std::uint8_t code) {
    return !((deafCode < 0 || deafCode == code) && Take(deafNext));
}

std::optional<FaultInjector::Outcome> FaultInjector::Apply(std::vector<std::uint8_t> frame) {
    if (silent || frame.size() < 5) {
        return std::nullopt;
    }
    if ((dropCode < 0 || dropCode == frame[2]) && Take(dropNext)) {
        return std::nullopt;
    }
    const std::size_t chk = frame.size() - 2;
    // A pack that answers a value no pack can have: the frame itself is sound.
    if (frame[1] == 3 && frame[2] == valueCode && Take(valueNext)) {
        frame[3] = static_cast<std::uint8_t>(valueWord >> 8);
        frame[4] = static_cast<std::uint8_t>(valueWord & 0xFF);
        std::uint8_t checksum = 0;
        Make_Check_CheckSum(std::span(frame).subspan(2, frame[1]), checksum, frame[1],
                            frame::kMakeChecksum);
        frame[chk] = checksum;
    }
    if (Take(wrongEchoNext)) {
        frame[2] = static_cast<std::uint8_t>(frame[2] ^ 0x01);
        std::uint8_t checksum = 0;
        Make_Check_CheckSum(std::span(frame).subspan(2, frame[1]), checksum, frame[1],
                            frame::kMakeChecksum);
        frame[chk] = checksum;
    }
    if (Take(badChecksumNext)) {
        frame[chk] = static_cast<std::uint8_t>(frame[chk] + 1);
    }
    Outcome outcome{.bytes = {}, .delay = slow};
    if (Take(strayFfNext)) {
        outcome.bytes.push_back(0xFF);
    }
    if (Take(strayNext)) {
        outcome.bytes.insert(outcome.bytes.end(), static_cast<std::size_t>(strayCount), 0x55);
    }
    outcome.bytes.insert(outcome.bytes.end(), frame.begin(), frame.end());
    return outcome;
}

void FaultInjector::Clear() {
    *this = FaultInjector{};
}

}  // namespace korvel::sim
