#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace korvel {

// One frame in either direction:
//
//   +------+-----+---------------------------+-----+------+
//   | 0x02 | LEN | payload (LEN bytes)       | CHK | 0x0D |
//   +------+-----+---------------------------+-----+------+
//
// A request's payload starts with the command code; a reply's payload is the echoed code
// followed by the data. CHK is the sum, modulo 256, of every byte from STX up to the last
// byte before CHK. There is no escaping: 0x02 and 0x0D inside a frame are plain data.
namespace frame {
inline constexpr std::uint8_t kStx = 0x02;
inline constexpr std::uint8_t kCr = 0x0D;
inline constexpr int kMaxPayload = 251;  // LEN + 4 must fit a byte count
inline constexpr int kMaxReplyData = 250;
enum class ChecksumMode { kMake = 0, kCheck = 1 };
inline constexpr ChecksumMode kMakeChecksum = ChecksumMode::kMake;
inline constexpr ChecksumMode kCheckChecksum = ChecksumMode::kCheck;
}  // namespace frame

// Make: `bytes` is a payload of `count` bytes; `out` receives its CHK.
// Check: `bytes` is a frame starting at STX whose LEN should be `count`; true when LEN
// matches and the frame's CHK is right. A span too short for `count` gives false; so does
// a mode value outside the two, which the type leaves only a cast to produce.
bool Make_Check_CheckSum(std::span<const std::uint8_t> bytes, std::uint8_t& out, std::uint8_t count,
                         frame::ChecksumMode mode);

// The whole frame around a payload of 1 to 251 bytes; empty for any other length.
std::vector<std::uint8_t> BuildFrame(std::span<const std::uint8_t> payload);

}  // namespace korvel
