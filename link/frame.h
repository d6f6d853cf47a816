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
inline constexpr int kMakeChecksum = 0;
inline constexpr int kCheckChecksum = 1;
}  // namespace frame

// Mode 0 (make): `bytes` is a payload of `count` bytes; `out` receives its CHK.
// Mode 1 (check): `bytes` is a frame starting at STX whose LEN should be `count`; true
// when LEN matches and the frame's CHK is right. Any other mode is a programming error,
// reported in a message box, and gives false. A span too short for `count` gives false.
bool Make_Check_CheckSum(std::span<const std::uint8_t> bytes, std::uint8_t& out, std::uint8_t count,
                         int mode);

// The whole frame around a payload of 1 to 251 bytes; empty for any other length.
std::vector<std::uint8_t> BuildFrame(std::span<const std::uint8_t> payload);

}  // namespace korvel
