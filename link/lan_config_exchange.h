#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "link/lan_config.h"
#include "link/mcu_link.h"
#include "platform/clock.h"

namespace korvel {

// The module's network settings over the link: the read of all of them, the save with its
// result query, and the load of the module's defaults. Called on the monitor thread, the
// only one that speaks on the line, between two cycles.
//
//   read step:  up to 5 tries of [code] -> 100 ms -> reply of N bytes echoing code
//   write step: [code, data...] (at most 19 data bytes) -> 100 ms, no reply
class LanConfigExchange {
public:
    static constexpr int kReadAttempts = 5;
    static constexpr int kResultAttempts = 20;
    static constexpr std::size_t kMaxWriteData = 19;

    enum class SaveOutcome {
        kSaved,             // the module reported success
        kFailed,            // the module reported failure
        kNoResult,          // no answer to the result query
        kPasswordMissing,   // a user name without a password: nothing sent
        kUserNameMissing,   // a password without a user name: nothing sent
        kCredentialTooLong  // more than 19 bytes: nothing sent
    };

    LanConfigExchange(CMcuLink& link, Clock& clock);

    // Waits 3 s, then reads every setting. On any failed read nothing of `config` changes.
    bool ReadLanConfig(LanConfig& config);
    SaveOutcome SaveLanConfig(const LanConfig& config);
    // The load-default command and its 500 ms pause; the caller reads the settings next.
    void LoadDefaults();

    // Wire encodings.
    static std::array<std::uint8_t, 4> EncodeIpv4(std::uint32_t address);  // last octet first
    static std::uint32_t DecodeIpv4(std::span<const std::uint8_t, 4> bytes);
    // The bytes up to the first zero (at most 16), trailing spaces removed.
    static std::string DecodeHostName(std::span<const std::uint8_t> bytes);
    // Latin-1 bytes of UTF-8 text; characters beyond it become '?'.
    static std::vector<std::uint8_t> EncodeText(const std::string& utf8);
    // One or two hex digits, optionally after "0x", blanks around them allowed: "0x1a",
    // "1A", " a" -> 0x1A, 0x1A, 0x0A. Anything else ("zz", "123", "") is no MAC byte.
    static std::optional<std::uint8_t> ParseMacByte(const std::string& text);
    // "%x": 0x0A -> "a", 0 -> "0".
    static std::string FormatMacByte(std::uint8_t byte);
    static std::string FormatIpv4(std::uint32_t address);
    // "a.b.c.d" with each part 0 to 255; nothing otherwise.
    static std::optional<std::uint32_t> ParseIpv4(const std::string& text);

private:
    bool ReadStep(std::uint8_t code, std::span<std::uint8_t> destination);
    void WriteStep(std::uint8_t code, std::span<const std::uint8_t> data);
    void WriteAddress(std::uint8_t code, std::uint32_t address);
    std::optional<std::uint8_t> QueryResult();

    CMcuLink& m_link;
    Clock& m_clock;
};

}  // namespace korvel
