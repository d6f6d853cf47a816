#pragma once

#include <vector>

#include "platform/power_off.h"

namespace korvel {

// The ways of powering off, tried in order until one takes the request. Its answer names
// the way that took it, or the last one; its reason lists every refusal on the way
// ("logind: CanPowerOff answers \"no\"; systemctl poweroff: ended with status 1"), so that a
// power-off taken by the second way still tells why the first would not.
class PowerOffChain final : public PowerOff {
public:
    explicit PowerOffChain(std::vector<PowerOff*> ways) : m_ways(std::move(ways)) {}

    PowerOffAnswer Request() override;

private:
    std::vector<PowerOff*> m_ways;
};

}  // namespace korvel
