#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/clock.h"

namespace korvel::sim {

// Line and MCU faults applied to the module's replies. Counted faults hit the next N
// replies; silence and slowness last until cleared.
class FaultInjector {
public:
    struct Outcome {
        std::vector<std::uint8_t> bytes;  // what goes on the line
        Clock::duration delay{};          // extra delay before it goes
    };

    // Whether the MCU hears a request with this command code; a deaf fault swallows it.
    bool Hears(std::uint8_t code);
    // Applies the pending faults to one reply frame; nothing when it is dropped.
    std::optional<Outcome> Apply(std::vector<std::uint8_t> frame);
    void Clear();

    bool silent = false;      // the MCU neither hears nor answers
    int dropNext = 0;         // replies swallowed
    int dropCode = -1;        // when 0 to 255, only replies to this command count
    int deafNext = 0;         // requests lost on the way to the MCU
    int deafCode = -1;        // when 0 to 255, only requests with this command count
    int badChecksumNext = 0;  // replies with a wrong CHK
    int wrongEchoNext = 0;    // replies echoing another code (CHK made to match)
    int strayNext = 0;        // replies preceded by stray bytes
    int strayCount = 1;       // how many stray bytes (0x55) each
    int strayFfNext = 0;      // replies preceded by one 0xFF
    int valueNext = 0;        // two-byte replies to valueCode that carry valueWord instead
    int valueCode = -1;
    std::uint16_t valueWord = 0;
    Clock::duration slow{};  // added to every reply's delay
};

}  // namespace korvel::sim
