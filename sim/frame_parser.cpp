/*
 * Collects bytes in a buffer that lasts between calls and cuts complete, valid frames out of it,
 * so a frame may arrive in any number of pieces.
 */
#include "sim/frame_parser.h"

#include <algorithm>

#include "link/frame.h"

namespace korvel::sim {

std::vector<std::vector<std::uint8_t>> FrameParser::Feed(std::span<const std::uint8_t> bytes) {
    m_buffer.insert(m_buffer.end(), bytes.begin(), bytes.end());
    std::vector<std::vector<std::uint8_t>> payloads;
    std::size_t pos = 0;
    while (true) {
        const auto start = std::find(m_buffer.begin() + static_cast<std::ptrdiff_t>(pos),
                                     m_buffer.end(), frame::kStx);
        pos = static_cast<std::size_t>(start - m_buffer.begin());
        if (m_buffer.size() - pos < 2) {
            break;
        }
        const std::uint8_t len = m_buffer[pos + 1];
        if (len == 0 || len > frame::kMaxPayload) {
            ++pos;
            continue;
        }
        // The four extra bytes are start, LEN, checksum and end: LEN 3 makes a frame of 7 bytes.
        const std::size_t total = static_cast<std::size_t>(len) + 4;
        if (m_buffer.size() - pos < total) {
            break;
        }
        const std::span<const std::uint8_t> candidate(m_buffer.data() + pos, total);
        std::uint8_t unused = 0;
        if (Make_Check_CheckSum(candidate, unused, len, frame::kCheckChecksum) &&
            candidate[total - 1] == frame::kCr) {
            payloads.emplace_back(candidate.begin() + 2, candidate.begin() + 2 + len);
            pos += total;
        } else {
            // Only one byte is skipped, since the real start may lie inside what looked like a
            // frame.
            ++pos;
        }
    }
    // An unfinished frame stays for the next call. With no start byte in sight, `pos` is the
    // buffer's size and everything goes.
    m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(pos));
    return payloads;
}

}  // namespace korvel::sim
