/*
 * Builds outgoing frames and does the checksum arithmetic for both directions. BuildFrame checks
 * the payload's length first and then runs Make_Check_CheckSum in make mode, whose result it can
 * ignore because count equals the span's size.
 */
#include "link/frame.h"

namespace korvel {

bool Make_Check_CheckSum(std::span<const std::uint8_t> bytes, std::uint8_t& out, std::uint8_t count,
                         frame::ChecksumMode mode) {
    if (mode == frame::kMakeChecksum) {
        if (bytes.size() < count) {
            return false;
        }
        // A payload of the single byte 0x10 gives 0x02 + 0x01 + 0x10 = 0x13; a larger sum loses
        // all but its low byte in the cast.
        unsigned sum = frame::kStx + count;
        for (std::size_t i = 0; i < count; ++i) {
            sum += bytes[i];
        }
        out = static_cast<std::uint8_t>(sum);
        return true;
    }
    if (mode == frame::kCheckChecksum) {
        // STX, LEN, count bytes, CHK.
        if (bytes.size() < static_cast<std::size_t>(count) + 3 || bytes[1] != count) {
            return false;
        }
        unsigned sum = bytes[0] + bytes[1];
        for (std::size_t i = 0; i < count; ++i) {
            sum += bytes[2 + i];
        }
        // CHK sits right after the payload. The closing CR is not looked at here.
        return static_cast<std::uint8_t>(sum) == bytes[2 + count];
    }
    return false;
}

std::vector<std::uint8_t> BuildFrame(std::span<const std::uint8_t> payload) {
    // The limit has to hold before the cast to a one-byte LEN.
    if (payload.empty() || payload.size() > frame::kMaxPayload) {
        return {};
    }
    const auto len = static_cast<std::uint8_t>(payload.size());
    std::uint8_t checksum = 0;
    Make_Check_CheckSum(payload, checksum, len, frame::kMakeChecksum);
    std::vector<std::uint8_t> bytes;
    bytes.reserve(payload.size() + 4);
    bytes.push_back(frame::kStx);
    bytes.push_back(len);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    bytes.push_back(checksum);
    bytes.push_back(frame::kCr);
    return bytes;
}

}  // namespace korvel
