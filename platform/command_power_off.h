#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "platform/power_off.h"

namespace korvel {

// Power-off by a program: `systemctl poweroff`, which asks logind and, when logind will not,
// the service manager itself for the ordered power-off.
class CommandPowerOff final : public PowerOff {
public:
    CommandPowerOff(std::string way, std::vector<std::string> argv,
                    std::chrono::milliseconds limit = std::chrono::seconds(30))
        : m_way(std::move(way)), m_argv(std::move(argv)), m_limit(limit) {}

    PowerOffAnswer Request() override;

private:
    std::string m_way;
    std::vector<std::string> m_argv;
    std::chrono::milliseconds m_limit;
};

}  // namespace korvel
