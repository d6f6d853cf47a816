/*
 * Small helpers for method handlers: one turns a log mark into a word, one builds and sends a list
 * of string pairs, and one describes the caller as text for the log.
 */
#include "bus/method_replies.h"

#include <pwd.h>

#include "monitor/sys_log.h"

namespace korvel::bus {

// Every mark other than kWarning becomes "notice".
const char* LevelOf(int mark) {
    return mark == CSysLog::kWarning ? "warning" : "notice";
}

int ReplyWithPairs(sd_bus_message* call,
                   const std::vector<std::pair<std::string, std::string>>& pairs) {
    sd_bus_message* reply = nullptr;
    int r = sd_bus_message_new_method_return(call, &reply);
    if (r >= 0) {
        r = sd_bus_message_open_container(reply, 'a', "(ss)");
    }
    for (const auto& [first, second] : pairs) {
        if (r >= 0) {
            r = sd_bus_message_append(reply, "(ss)", first.c_str(), second.c_str());
        }
    }
    if (r >= 0) {
        r = sd_bus_message_close_container(reply);
    }
    if (r >= 0) {
        // With a null bus, the message goes out on the bus it was created for.
        r = sd_bus_send(nullptr, reply, nullptr);
    }
    // Reached on failure too; sd-bus accepts null here.
    sd_bus_message_unref(reply);
    return r;
}

std::string CallerOf(sd_bus_message* call) {
    sd_bus_creds* creds = nullptr;
    uid_t uid = 0;
    const bool known =
        sd_bus_query_sender_creds(call, SD_BUS_CREDS_EUID | SD_BUS_CREDS_AUGMENT, &creds) >= 0 &&
        sd_bus_creds_get_euid(creds, &uid) >= 0;
    sd_bus_creds_unref(creds);
    if (!known) {
        return "a caller on the system bus";
    }
    passwd entry{};
    passwd* found = nullptr;
    char buffer[1024];
    const std::string id = "uid " + std::to_string(uid);
    // A failed lookup, including an entry too long for the buffer, falls back to the bare number,
    // such as "uid 1000 on the system bus".
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
        return std::string(found->pw_name) + " (" + id + ") on the system bus";
    }
    return id + " on the system bus";
}

}  // namespace korvel::bus
