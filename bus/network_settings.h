#pragma once

#include <systemd/sd-bus.h>

#include <optional>
#include <string>

#include "link/lan_config_exchange.h"

#include "platform/expected.h"

namespace korvel::bus {

// The module's network settings on the bus: an a{ss} of "host-name", "dhcp" ("yes" or
// "no"), "ip", "gateway", "subnet-mask", "primary-dns", "secondary-dns" (a.b.c.d) and "mac"
// (six hex bytes separated by colons). The user name and password are never among them.
class NetworkSettings {
public:
    static int Append(sd_bus_message* m, const LanConfig& config);
    // Every setting given and well formed; why not, else.
    static Expected<LanConfig> Read(sd_bus_message* m);
};

}  // namespace korvel::bus
