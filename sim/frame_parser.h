#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace korvel::sim {

// Cuts the host's byte stream into request payloads, as the MCU does: a frame starts at
// 0x02, and a frame with a bad LEN, checksum or end byte is dropped by skipping its start
// byte and looking for the next 0x02.
class FrameParser {
public:
    // Feeds bytes; returns the payloads of the frames they complete.
    std::vector<std::vector<std::uint8_t>> Feed(std::span<const std::uint8_t> bytes);
    std::size_t Pending() const { return m_buffer.size(); }

private:
    std::vector<std::uint8_t> m_buffer;
};

}  // namespace korvel::sim
