/*
 * Reads and saves the module's network settings one command at a time over m_link, and converts
 * between LanConfig's values and the bytes or text that stand for them. A read step waits for an
 * echoed reply; a write step gets none, so a save learns its outcome from a result query at the
 * end. The pauses on m_clock block the caller for the whole exchange. The static converters touch
 * neither the link nor any shared state.
 */
#include "link/lan_config_exchange.h"

#include <string_view>

#include <cctype>
#include <cstdio>

#include "link/command_set.h"
#include "platform/debug_trace.h"

namespace korvel {

namespace {

using std::chrono::milliseconds;
namespace lan = lan_command;

// Paid once per step or try: a read whose eight steps all succeed at once still spends 800 ms
// here, besides the start wait and the flushes.
constexpr auto kStepWait = milliseconds(100);
constexpr auto kReadStartWait = milliseconds(3000);
constexpr auto kResultSettle = milliseconds(200);
constexpr auto kResultWait = milliseconds(500);
constexpr auto kDefaultsWait = milliseconds(500);

}  // namespace

LanConfigExchange::LanConfigExchange(CMcuLink& link, Clock& clock) : m_link(link), m_clock(clock) {}

// Sends the code anew on each try. Send drops pending input first, so a late reply to the previous
// try that has already arrived is not taken for this one. The destination's size is the exact data
// length the reply must have, and the buffer is filled only on success.
bool LanConfigExchange::ReadStep(std::uint8_t code, std::span<std::uint8_t> destination) {
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        m_link.Send(&code, 1);
        m_clock.SleepFor(kStepWait);
        if (m_link.Receive(destination.data(), static_cast<std::uint8_t>(destination.size()),
                           code)) {
            return true;
        }
    }
    return false;
}

// Code and data travel as one payload. A lost write is neither noticed nor repeated here. Callers
// must keep the data short, since the payload size is cast to one byte.
void LanConfigExchange::WriteStep(std::uint8_t code, std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> payload{code};
    payload.insert(payload.end(), data.begin(), data.end());
    m_link.Send(payload.data(), static_cast<std::uint8_t>(payload.size()));
    m_clock.SleepFor(kStepWait);
}

void LanConfigExchange::WriteAddress(std::uint8_t code, std::uint32_t address) {
    WriteStep(code, EncodeIpv4(address));
}

bool LanConfigExchange::ReadLanConfig(LanConfig& config) {
    m_clock.SleepFor(kReadStartWait);
    // Working on a copy keeps config whole when a later step fails. Starting from the caller's
    // values also carries userName and password through, which no step fills in.
    LanConfig read = config;
    std::array<std::uint8_t, 4> address{};
    auto readAddress = [&](std::uint8_t code, std::uint32_t& into) {
        if (!ReadStep(code, address)) {
            return false;
        }
        into = DecodeIpv4(address);
        return true;
    };
    std::array<std::uint8_t, lan::kHostNameBytes> name{};
    std::uint8_t dhcp = 0;
    m_link.Flush();
    // The && chain stops at the first step that has used up its five tries, so a silent module is
    // not asked for the remaining settings.
    bool ok = readAddress(lan::kReadIp, read.ip) && readAddress(lan::kReadGateway, read.gateway) &&
              readAddress(lan::kReadPrimaryDns, read.primaryDns) &&
              readAddress(lan::kReadSecondaryDns, read.secondaryDns);
    if (ok) {
        m_link.Flush();
        ok = ReadStep(lan::kReadHostName, name) &&
             ReadStep(lan::kReadDhcp, std::span<std::uint8_t>(&dhcp, 1)) &&
             readAddress(lan::kReadSubnetMask, read.subnetMask) &&
             ReadStep(lan::kReadMac, read.mac);
    }
    if (!ok) {
        DebugTrace::Emit("Read LAN data from MCU error");
        return false;
    }
    read.hostName = DecodeHostName(name);
    // Any byte other than 1 counts as DHCP off.
    read.dhcp = dhcp == 1;
    config = read;
    return true;
}

LanConfigExchange::SaveOutcome LanConfigExchange::SaveLanConfig(const LanConfig& config) {
    // The credentials are encoded before the checks because the length limit counts wire bytes,
    // not UTF-8 bytes. Every refusal returns before the first WriteStep; a refusal placed later
    // would leave the module with part of the settings.
    const std::vector<std::uint8_t> user = EncodeText(config.userName);
    const std::vector<std::uint8_t> password = EncodeText(config.password);
    // A password alone would be dropped without a word: the module takes none alone.
    if (user.empty() && !password.empty()) {
        return SaveOutcome::kUserNameMissing;
    }
    // With both credentials empty, neither command is sent and the other settings are still saved.
    if (!user.empty()) {
        if (password.empty()) {
            return SaveOutcome::kPasswordMissing;
        }
        if (user.size() > kMaxWriteData || password.size() > kMaxWriteData) {
            return SaveOutcome::kCredentialTooLong;
        }
        WriteStep(lan::kWriteUserName, user);
        WriteStep(lan::kWritePassword, password);
    }
    std::vector<std::uint8_t> host = EncodeText(config.hostName);
    // Cutting after the encoding means 16 wire bytes are kept and no multi-byte character is
    // split. A longer name is shortened without a report.
    host.resize(std::min<std::size_t>(host.size(), LanConfig::kHostNameLength));
    WriteStep(lan::kWriteHostName, host);
    const std::uint8_t dhcp = config.dhcp ? 1 : 0;
    WriteStep(lan::kWriteDhcp, std::span<const std::uint8_t>(&dhcp, 1));
    // With DHCP on, the fixed addresses are not sent at all, whatever config holds in them.
    if (!config.dhcp) {
        WriteAddress(lan::kWriteIp, config.ip);
        WriteAddress(lan::kWriteGateway, config.gateway);
        WriteAddress(lan::kWritePrimaryDns, config.primaryDns);
        WriteAddress(lan::kWriteSecondaryDns, config.secondaryDns);
        WriteAddress(lan::kWriteSubnetMask, config.subnetMask);
    }
    WriteStep(lan::kWriteMac, config.mac);
    m_clock.SleepFor(kResultSettle);
    const std::optional<std::uint8_t> result = QueryResult();
    if (!result) {
        DebugTrace::Emit("Result fail");
        return SaveOutcome::kNoResult;
    }
    // Only bit 0 decides: 0x01 and 0x03 mean failed, 0x00 and 0x02 mean saved.
    return (*result & 0x01) != 0 ? SaveOutcome::kFailed : SaveOutcome::kSaved;
}

// Each try costs the 100 ms of Flush and two waits of 500 ms, so twenty unanswered tries take at
// least 22 s. The second wait also follows a good answer. An empty result means that no intact
// answer came, which is different from an answer that reports failure.
std::optional<std::uint8_t> LanConfigExchange::QueryResult() {
    const std::uint8_t code = lan::kSaveResult;
    for (int attempt = 0; attempt < kResultAttempts; ++attempt) {
        m_link.Flush();
        m_link.Send(&code, 1);
        m_clock.SleepFor(kResultWait);
        std::uint8_t result = 0;
        const bool answered = m_link.Receive(&result, 1, code);
        m_clock.SleepFor(kResultWait);
        if (answered) {
            return result;
        }
    }
    return std::nullopt;
}

void LanConfigExchange::LoadDefaults() {
    const std::uint8_t code = lan::kLoadDefaults;
    m_link.Send(&code, 1);
    m_clock.SleepFor(kDefaultsWait);
}

std::array<std::uint8_t, 4> LanConfigExchange::EncodeIpv4(std::uint32_t address) {
    return {static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(address >> 8),
            static_cast<std::uint8_t>(address >> 16), static_cast<std::uint8_t>(address >> 24)};
}

std::uint32_t LanConfigExchange::DecodeIpv4(std::span<const std::uint8_t, 4> bytes) {
    // The exact inverse of EncodeIpv4. Widening each byte to unsigned before the shift keeps a top
    // octet such as 192 out of the sign bit of int.
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

std::string LanConfigExchange::DecodeHostName(std::span<const std::uint8_t> bytes) {
    std::string text;
    for (std::size_t i = 0; i < bytes.size() && i < LanConfig::kHostNameLength && bytes[i] != 0;
         ++i) {
        // Latin-1 to UTF-8.
        const std::uint8_t c = bytes[i];
        if (c < 0x80) {
            text += static_cast<char>(c);
        } else {
            // The top two bits go into the lead byte and the low six into the second: 0xE9 becomes
            // 0xC3 0xA9.
            text += static_cast<char>(0xC0 | (c >> 6));
            text += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text;
}

std::vector<std::uint8_t> LanConfigExchange::EncodeText(const std::string& utf8) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<std::uint8_t>(utf8[i]);
        if (c < 0x80) {
            bytes.push_back(c);
            ++i;
            continue;
        }
        // A two-byte sequence of U+0080 to U+00FF fits one byte; anything else does not.
        if ((c & 0xE0) == 0xC0 && c <= 0xC3 && i + 1 < utf8.size()) {
            // The reverse of DecodeHostName's split: 0xC3 0xA9 gives (3 << 6) | 0x29 = 0xE9.
            bytes.push_back(static_cast<std::uint8_t>(
                ((c & 0x03) << 6) | (static_cast<std::uint8_t>(utf8[i + 1]) & 0x3F)));
            i += 2;
            continue;
        }
        bytes.push_back('?');
        ++i;
        // Skipping the continuation bytes makes one character yield one '?': the three bytes E2 82
        // AC end up as a single mark.
        while (i < utf8.size() && (static_cast<std::uint8_t>(utf8[i]) & 0xC0) == 0x80) {
            ++i;
        }
    }
    return bytes;
}

std::optional<std::uint8_t> LanConfigExchange::ParseMacByte(const std::string& text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        return std::nullopt;
    }
    std::string_view digits(text);
    digits = digits.substr(first, text.find_last_not_of(' ') - first + 1);
    // The prefix is removed only when something follows it. A bare "0x" keeps its two characters
    // and fails at the 'x' in the digit loop.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits.remove_prefix(2);
    }
    if (digits.empty() || digits.size() > 2) {
        return std::nullopt;
    }
    unsigned value = 0;
    for (const char digit : digits) {
        // The cast to unsigned char is required, because isxdigit and toupper are undefined for
        // negative char values other than EOF.
        if (std::isxdigit(static_cast<unsigned char>(digit)) == 0) {
            return std::nullopt;
        }
        const int c = std::toupper(static_cast<unsigned char>(digit));
        // "1a" runs as 1, then 1 * 16 + 10 = 26. Upper-casing first leaves one letter range to
        // handle.
        value = value * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : c - 'A' + 10);
    }
    return static_cast<std::uint8_t>(value);
}

std::string LanConfigExchange::FormatMacByte(std::uint8_t byte) {
    char text[4];
    std::snprintf(text, sizeof text, "%x", byte);
    return text;
}

std::string LanConfigExchange::FormatIpv4(std::uint32_t address) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xFF,
                  (address >> 8) & 0xFF, address & 0xFF);
    return text;
}

std::optional<std::uint32_t> LanConfigExchange::ParseIpv4(const std::string& text) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    char rest = 0;
    if (std::sscanf(text.c_str(), "%3u.%3u.%3u.%3u%c", &a, &b, &c, &d, &rest) != 4 || a > 255 ||
        b > 255 || c > 255 || d > 255) {
        return std::nullopt;
    }
    return a << 24 | b << 16 | c << 8 | d;
}

}  // namespace korvel
