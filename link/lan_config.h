#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace korvel {

// The module's own network settings. Addresses hold the first written octet in the most
// significant byte (192.168.1.10 is 0xC0A8010A).
struct LanConfig {
    static constexpr int kHostNameLength = 16;

    std::string hostName;  // single-byte text (Latin-1 on the wire)
    bool dhcp = false;
    std::uint32_t ip = 0;
    std::uint32_t gateway = 0;
    std::uint32_t subnetMask = 0;
    std::uint32_t primaryDns = 0;
    std::uint32_t secondaryDns = 0;
    std::array<std::uint8_t, 6> mac{};
    // Written only, never read back. Not to be logged or stored.
    std::string userName;
    std::string password;

    friend bool operator==(const LanConfig&, const LanConfig&) = default;
};

}  // namespace korvel
