#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvel::bus {

// What a program reads from the running monitor over the system bus, as korvel-status
// prints it.
class MonitorBusClient {
public:
    struct Reading {
        std::vector<std::pair<std::string, std::string>> variables;  // the table, as text
        bool answering = false;
        std::string unreachable;  // why the module does not answer
    };

    // The monitor's reading; nothing when no monitor is on the bus (`error` empty) or the
    // bus could not be asked (`error` says why).
    static std::optional<Reading> Read(std::string* error);
    // The monitor's history between `since` and `until` in `format` ("text", "csv",
    // "json"), written to `out`: false when no monitor is on the bus (`error` empty) or it
    // could not give it (`error` says why).
    static bool History(bool events, std::int64_t since, std::int64_t until,
                        const std::string& format, std::FILE* out, std::string* error);
};

}  // namespace korvel::bus
