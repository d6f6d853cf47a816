#include "link/mcu_link.h"

#include <algorithm>
#include <array>
#include <vector>

#include "link/frame.h"

namespace korvel {

CMcuLink::CMcuLink(SerialPort* port, Clock& clock) : m_pPort(port), m_clock(clock) {}

void CMcuLink::Flush() {
    std::array<std::uint8_t, kFlushBytes> scratch{};
    m_pPort->Read(scratch.data(), kFlushBytes);
    m_clock.SleepFor(kFlushSettle);
}

void CMcuLink::Send(const std::uint8_t* payload, std::uint8_t len) {
    if (payload == nullptr) {
        return;
    }
    const auto bytes = BuildFrame(std::span(payload, len));
    if (!bytes.empty()) {
        // A reply that came late, or that a failed read left behind, would otherwise be
        // read as the answer to this request, and every later read of the poll would take
        // its predecessor's reply: start each request on a clean line.
        m_pPort->DiscardInput();
        m_pPort->Write(bytes.data(), static_cast<int>(bytes.size()));
    }
}

bool CMcuLink::Receive(std::uint8_t* destination, std::uint8_t length, std::uint8_t echo) {
    m_searchCount = 0;
    if (length > frame::kMaxReplyData) {
        return false;
    }
    // Look for the start byte among the first three bytes. The 0xFF preset tells a silent
    // line from a received byte; a real 0xFF on the line ends the search the same way.
    bool found = false;
    while (m_searchCount < kStartByteReads) {
        std::uint8_t byte = 0xFF;
        m_pPort->Read(&byte, 1);
        ++m_searchCount;
        if (byte == frame::kStx) {
            found = true;
            break;
        }
        if (byte == 0xFF) {
            return false;
        }
    }
    if (!found) {
        return false;
    }
    // Pre-zeroed, so that a short reply shows up as a LEN, checksum or CR mismatch.
    std::vector<std::uint8_t> reply(static_cast<std::size_t>(length) + 5, 0);
    reply[0] = frame::kStx;
    m_pPort->Read(reply.data() + 1, length + 4);

    std::uint8_t unused = 0;
    const auto count = static_cast<std::uint8_t>(length + 1);
    if (!Make_Check_CheckSum(reply, unused, count, frame::kCheckChecksum) ||
        reply.back() != frame::kCr || reply[2] != echo) {
        return false;
    }
    if (destination != nullptr) {
        std::copy_n(reply.begin() + 3, length, destination);
    }
    return true;
}

}  // namespace korvel
