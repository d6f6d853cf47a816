/*
 * Writes a LanConfig into a bus message as an a{ss} and reads one back from such a message. Both
 * directions use the same eight keys and leave the text form of the IPv4 addresses to
 * LanConfigExchange. Reading first gathers the pairs in a map and then takes them by name, so
 * their order on the bus does not matter; the first setting that is missing or malformed ends it
 * with a Failure saying which.
 */
#include "bus/network_settings.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace korvel::bus {

// Returns the first negative sd-bus result, or else that of closing the array. After a failure the
// remaining entries are skipped and the array is left open, so the message must not be sent.
int NetworkSettings::Append(sd_bus_message* reply, const LanConfig& c) {
    const std::pair<const char*, std::string> entries[] = {
        {"host-name", c.hostName},
        {"dhcp", c.dhcp ? "yes" : "no"},
        {"ip", LanConfigExchange::FormatIpv4(c.ip)},
        {"gateway", LanConfigExchange::FormatIpv4(c.gateway)},
        {"subnet-mask", LanConfigExchange::FormatIpv4(c.subnetMask)},
        {"primary-dns", LanConfigExchange::FormatIpv4(c.primaryDns)},
        {"secondary-dns", LanConfigExchange::FormatIpv4(c.secondaryDns)},
        {"mac", [&c] {
             std::string mac;
             for (const std::uint8_t byte : c.mac) {
                 char part[4];
                 std::snprintf(part, sizeof part, "%02x", byte);
                 // The colon goes before each byte but the first, and %02x keeps leading zeros:
                 // 0x00, 0x1a, 0x2b become "00:1a:2b".
                 mac += (mac.empty() ? "" : ":") + std::string(part);
             }
             return mac;
         }()}};
    int r = sd_bus_message_open_container(reply, 'a', "{ss}");
    for (const auto& [name, value] : entries) {
        if (r >= 0) {
            r = sd_bus_message_append(reply, "{ss}", name, value.c_str());
        }
    }
    return r < 0 ? r : sd_bus_message_close_container(reply);
}

Expected<LanConfig> NetworkSettings::Read(sd_bus_message* call) {
    const auto refuse = [](std::string why) { return Failure{.reason = std::move(why)}; };
    std::map<std::string, std::string> given;
    if (sd_bus_message_enter_container(call, 'a', "{ss}") < 0) {
        return refuse("the settings are a{ss}");
    }
    const char* name = nullptr;
    const char* value = nullptr;
    while (sd_bus_message_read(call, "{ss}", &name, &value) > 0) {
        // The strings belong to the message, so they are copied. A key given twice keeps its last
        // value, and one that no take() below asks for is ignored.
        given[name] = value;
    }
    sd_bus_message_exit_container(call);
    LanConfig c;
    const auto take = [&](const char* key) -> Expected<std::string> {
        const auto found = given.find(key);
        if (found == given.end()) {
            return refuse(std::string("no \"") + key + "\" among the settings");
        }
        return found->second;
    };
    const auto host = take("host-name");
    if (!host) {
        return host.Error();
    }
    if (host->size() > static_cast<std::size_t>(LanConfig::kHostNameLength)) {
        return refuse("the host name is longer than 16 characters");
    }
    c.hostName = *host;
    const auto dhcp = take("dhcp");
    if (!dhcp) {
        return dhcp.Error();
    }
    if (*dhcp != "yes" && *dhcp != "no") {
        return refuse("dhcp is \"yes\" or \"no\"");
    }
    c.dhcp = *dhcp == "yes";
    // Pairs each key with the field it fills, so the five addresses share one parse and one
    // refusal.
    for (const auto& [key, field] :
         {std::pair{"ip", &c.ip}, std::pair{"gateway", &c.gateway},
          std::pair{"subnet-mask", &c.subnetMask}, std::pair{"primary-dns", &c.primaryDns},
          std::pair{"secondary-dns", &c.secondaryDns}}) {
        const auto text = take(key);
        if (!text) {
            return text.Error();
        }
        const auto address = LanConfigExchange::ParseIpv4(*text);
        if (!address) {
            return refuse(std::string(key) + " is not an address like 192.168.1.10");
        }
        *field = *address;
    }
    const auto mac = take("mac");
    if (!mac) {
        return mac.Error();
    }
    std::size_t at = 0;
    for (std::size_t i = 0; i < c.mac.size(); ++i) {
        // Without another colon, find() gives npos and min() turns that into the end of the text.
        const std::size_t end = std::min(mac->find(':', at), mac->size());
        const auto byte = LanConfigExchange::ParseMacByte(mac->substr(at, end - at));
        // The text must end at the last byte and not before. With six bytes, "00:1a:2b" is refused
        // at its third, where the text is used up too early, and a seventh byte is refused at the
        // sixth, where a colon still follows. This also keeps `at` within the text for the next
        // substr().
        if (!byte || (i + 1 < c.mac.size()) == (end == mac->size())) {
            return refuse("mac is six hex bytes separated by colons");
        }
        c.mac[i] = *byte;
        at = end + 1;
    }
    return c;
}

}  // namespace korvel::bus
