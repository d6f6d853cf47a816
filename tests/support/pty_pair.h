#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace korvel::test {

// A pseudo-terminal pair standing in for a serial device: the test holds the master end,
// the code under test opens the slave path.
class PtyPair {
public:
    PtyPair();

    bool Ok() const { return static_cast<bool>(m_master); }
    const std::string& SlavePath() const { return m_slavePath; }
    int Master() const { return m_master.Get(); }

    void WriteToSlave(const std::vector<std::uint8_t>& bytes);
    // What the slave side wrote, waiting up to `timeoutMs` for at least `count` bytes.
    std::vector<std::uint8_t> ReadFromSlave(std::size_t count, int timeoutMs);
    void CloseMaster() { m_master.Reset(); }

private:
    UniqueFd m_master;
    std::string m_slavePath;
};

}  // namespace korvel::test
