#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "monitor/pellam_dlg.h"
#include "sim/sim_port.h"

namespace korvel::test {

// The option commands (0x43 to 0x48) the module on `port` received during one cycle.
inline std::vector<int> OptionCommandsOfOneCycle(CPellamDlg& dlg, const sim::SimPort& port) {
    const std::size_t before = port.Writes().size();
    EXPECT_TRUE(dlg.RunCycle());
    std::vector<int> codes;
    for (std::size_t i = before; i < port.Writes().size(); ++i) {
        const auto& frame = port.Writes()[i];
        if (frame.size() > 2 && frame[2] >= 0x43 && frame[2] <= 0x48) {
            codes.push_back(frame[2]);
        }
    }
    return codes;
}

}  // namespace korvel::test
