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
//
// Checks waiting for polkit (which holds one while the user's agent asks for a password)
// are bounded: kPerCaller for one bus name, so that one caller never blocks another's, and
// kWaiting in all, below the bus's own bound on replies a connection waits for; past that
// a caller is told to try again, except root, which polkit would allow anyway.
class PolkitAuthority {
public:
    static constexpr std::size_t kPerCaller = 4;
    static constexpr std::size_t kWaiting = 64;

    struct Answer {
        bool allowed = false;
        std::string reason;  // why not, for the caller
        bool busy = false;   // too many checks wait: not refused, to be asked again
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
        std::string sender;
        std::string action;
        bool interactive = false;  // the caller let polkit ask for a password
        Done done;
    };

    static int OnReply(sd_bus_message* reply, void* userdata, sd_bus_error* error);
    void Finish(std::uint64_t id, const Answer& answer);
    // When polkit is not there: root may, others may not.
    static Answer WithoutPolkit(sd_bus_message* call, const std::string& why);
    // Why `sender` must wait for its checks to be answered first, if it must.
    std::string TooMany(const std::string& sender) const;

    sd_bus* m_bus;
    std::uint64_t m_next = 1;
    std::map<std::uint64_t, Pending> m_pending;
};

}  // namespace korvel::bus
