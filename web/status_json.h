#pragma once

#include <ctime>
#include <string>

#include "monitor/module_status.h"

namespace korvel::web {

// The module's state as /api/status gives it: the variables of the table the NUT server and
// korvel-status share, by their names with their values as text, and beside them what a
// page needs to judge them: whether the module answers (and why not), and whether the
// monitor itself has gone quiet.
//
//   {"ups":"korvel","time":"2026-12-18T10:15:00+01:00","answering":true,"unreachable":"",
//    "stale":false,"age_seconds":1,"cycle":1234,"last_answered":"2026-12-18T10:14:59+01:00",
//    "variables":{"device.mfr":"Korvel",…}}
class StatusJson {
public:
    // A status older than this was published by a monitor that has stopped polling.
    static constexpr std::time_t kStaleAfter = 15;

    static std::string Of(const ModuleStatus& status, std::time_t now);
    static bool Stale(const ModuleStatus& status, std::time_t now);
};

}  // namespace korvel::web
