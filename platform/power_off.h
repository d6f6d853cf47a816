#pragma once

#include <string>

namespace korvel {

// How one way of powering the machine off answered: taken, or refused with the reason.
struct PowerOffAnswer {
    bool accepted = false;
    std::string way;  // which way answered: "logind", "systemctl poweroff", ...
    // Why it was refused, for a person; when taken, why the ways tried before it were not.
    std::string reason;

    static PowerOffAnswer Taken(std::string way) { return {true, std::move(way), {}}; }
    static PowerOffAnswer Refused(std::string way, std::string reason) {
        return {false, std::move(way), std::move(reason)};
    }
};

// The machine's power-off, planned and not forced. Injected, so that nothing but the
// installed program can ever power a machine off.
class PowerOff {
public:
    virtual ~PowerOff() = default;
    // Asks for the power-off and says whether it was taken, and if not, why.
    virtual PowerOffAnswer Request() = 0;
};

}  // namespace korvel
