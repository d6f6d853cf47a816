#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace korvel::bus {

// Asks polkit whether the caller of a method may take an action: CheckAuthorization on
// the system bus for the caller's bus name, letting polkit ask the user for a password
// when the caller allows it. Where no polkit runs, root alone may act (as polkit itself
// would allow root). On the bus's thread.
class PolkitAuthority {
public:
    struct Answer {
        bool allowed = false;
        std::string reason;  // why not, for the caller
    };
    using Done = std::function<void(const Answer&)>;

    explicit PolkitAuthority(sd_bus* bus) : m_bus(bus) {}
    // Drops the checks still waiting; their callers get no answer from here.
    ~PolkitAuthority();
    PolkitAuthority(const PolkitAuthority&) = delete;
    PolkitAuthority& operator=(const PolkitAuthority&) = delete;

    // `call` is the method call asking; `done` hears the answer once.
    void Check(sd_bus_message* call, const char* action, Done done);

private:
    struct Pending {
        PolkitAuthority* self;
        std::uint64_t id;
        sd_bus_slot* slot = nullptr;
        sd_bus_message* call = nullptr;
        std::string action;
        Done done;
    };

    static int OnReply(sd_bus_message* reply, void* userdata, sd_bus_error* error);
    void Finish(std::uint64_t id, const Answer& answer);
    // When polkit is not there: root may, others may not.
    static Answer WithoutPolkit(sd_bus_message* call, const std::string& why);

    sd_bus* m_bus;
    std::uint64_t m_next = 1;
    std::map<std::uint64_t, Pending> m_pending;
};

}  // namespace korvel::bus
