// Feeds arbitrary text to the LAN page's parsers and arbitrary module bytes to the host
// name decoder, and checks that what they accept survives a round trip.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "link/lan_config.h"
#include "link/lan_config_exchange.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using korvel::LanConfigExchange;
    const std::string text(reinterpret_cast<const char*>(data), size);

    if (const auto address = LanConfigExchange::ParseIpv4(text)) {
        if (LanConfigExchange::ParseIpv4(LanConfigExchange::FormatIpv4(*address)) != address) {
            __builtin_trap();  // an address shown must read back as itself
        }
        const auto bytes = LanConfigExchange::EncodeIpv4(*address);
        if (LanConfigExchange::DecodeIpv4(bytes) != *address) {
            __builtin_trap();
        }
    }

    if (const auto mac = LanConfigExchange::ParseMacByte(text)) {
        if (LanConfigExchange::ParseMacByte(LanConfigExchange::FormatMacByte(*mac)) != mac) {
            __builtin_trap();  // a MAC byte shown must read back as itself
        }
    }

    const std::vector<std::uint8_t> encoded = LanConfigExchange::EncodeText(text);
    if (encoded.size() > text.size()) {
        __builtin_trap();  // Latin-1 never takes more bytes than UTF-8
    }

    // The module's host name field: at most 16 bytes up to the first zero, trailing blanks
    // dropped, and written back the same.
    const std::string name = LanConfigExchange::DecodeHostName(std::span(data, size));
    if (!name.empty() && name.back() == ' ') {
        __builtin_trap();
    }
    const std::vector<std::uint8_t> back = LanConfigExchange::EncodeText(name);
    if (back.size() > korvel::LanConfig::kHostNameLength) {
        __builtin_trap();
    }
    for (std::size_t i = 0; i < back.size(); ++i) {
        if (i >= size || back[i] != data[i]) {
            __builtin_trap();
        }
    }
    return 0;
}
