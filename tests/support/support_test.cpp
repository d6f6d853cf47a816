// The fixtures' own promises that the suites lean on when they run many at a time.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/free_port.h"

namespace korvel::test {
namespace {

// The kernel hands out free ports at random and may give one again as soon as it is free:
// four hundred asks would repeat one more often than not.
TEST(FreePortTest, NoPortIsHandedOutTwiceWhileTheProcessRuns) {
    std::set<int> ports;
    for (int i = 0; i < 400; ++i) {
        const int port = FreePort();
        ASSERT_NE(port, 0);
        EXPECT_TRUE(ports.insert(port).second) << "port " << port << " again, at ask " << i;
    }
}

// Gone, or a zombie its new parent has yet to reap.
bool Ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return true;
    }
    const auto state = line.rfind(") ");
    return state != std::string::npos && line.compare(state + 2, 1, "Z") == 0;
}

TEST(ChildProcessTest, DestructionEndsWhatTheProgramLeftRunning) {
    pid_t grandchild = 0;
    {
        ChildProcess shell({"/bin/sh", "-c", "sleep 300 & echo $!; wait"});
        ASSERT_TRUE(shell.Started());
        grandchild = std::stoi(shell.ReadLine(10000));
        ASSERT_FALSE(Ended(grandchild));
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!Ended(grandchild) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(Ended(grandchild)) << "the shell's sleep " << grandchild << " outlived it";
}

}  // namespace
}  // namespace korvel::test
