#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/expected.h"

namespace korvel::bus {

// What a program reads from the running monitor over the system bus, as korvel-status
// prints it.
class MonitorBusClient {
public:
    struct Reading {
        std::vector<std::pair<std::string, std::string>> variables;  // the table, as text
        bool answering = false;
        std::string unreachable;  // why the module does not answer
        // Why its configuration is not in force as written; empty when it is, and from a
        // monitor too old to say.
        std::string configuration;
    };

    // The monitor's reading; nothing when no monitor is on the bus, why not when it could
    // not be asked.
    static Expected<std::optional<Reading>> Read();
    // The monitor's history between `since` and `until` in `format` ("text", "csv",
    // "json"), written to `out`: whether a monitor on the bus gave it, or why it could not.
    static Expected<bool> History(bool events, std::int64_t since, std::int64_t until,
                                  const std::string& format, std::FILE* out);
    // A power-off drill by the monitor on the bus (polkit may ask for a password here):
    // whether it passed, and its report; why not when no monitor ran it.
    struct DrillAnswer {
        bool passed = false;
        std::string report;
    };
    static Expected<DrillAnswer> Drill(bool sendFsd);
    // Tells the running monitor that pack "A" or "B" was replaced; why not, when it did not
    // take it (no monitor, polkit's no).
    static Failure NewPack(const std::string& pack);
};

}  // namespace korvel::bus
