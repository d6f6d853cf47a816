#pragma once

#include <systemd/sd-bus.h>

#include <memory>
#include <string>

#include "platform/expected.h"
#include "platform/loop_source.h"

namespace korvel::bus {

// A connection to the system bus (the one DBUS_SYSTEM_BUS_ADDRESS names, else the
// machine's) that the event loop serves: its descriptor, the events and the timeout sd-bus
// asks for, and sd-bus's processing when they come.
class BusConnection final : public LoopSource {
public:
    using Opened = Expected<std::unique_ptr<BusConnection>>;

    static Opened OpenSystem();
    // The bus at `address`, spoken to as the system bus (a private one in the tests).
    static Opened OpenAddress(const std::string& address);
    ~BusConnection() override;
    BusConnection(const BusConnection&) = delete;
    BusConnection& operator=(const BusConnection&) = delete;

    sd_bus* Get() const { return m_bus; }

    // What sd-bus waits for now, for a loop that serves this one descriptor itself.
    int Fd() const;
    short Events() const;
    duration Timeout() const;
    // Processes what came, a bounded number of messages at a time.
    void Process();

    duration Prepare(std::vector<pollfd>& fds) override;
    void Dispatch(std::span<const pollfd> fds) override;

private:
    explicit BusConnection(sd_bus* bus) : m_bus(bus) {}

    sd_bus* m_bus;
};

}  // namespace korvel::bus
