#pragma once

#include <systemd/sd-bus.h>

#include <string>
#include <utility>
#include <vector>

namespace korvel::bus {

// A log line's level as the bus names it: "warning" or "notice".
const char* LevelOf(int mark);

// Answers `call` with an a(ss).
int ReplyWithPairs(sd_bus_message* call,
                   const std::vector<std::pair<std::string, std::string>>& pairs);

// Who made a change, for the log: the caller's user, as the bus vouches for it.
std::string CallerOf(sd_bus_message* call);

}  // namespace korvel::bus
