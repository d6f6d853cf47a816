#pragma once

#include "platform/unique_fd.h"

namespace korvel::test {

// A loopback TCP port free a moment ago, for a server of the test's own, and given to no
// other test process while this one runs; 0 if none.
int FreePort();

// A listener on loopback port `port` (0: any free one), holding it from other servers until
// it is closed; `bound` gets its port. An empty descriptor when the port cannot be had.
UniqueFd ListenOnLoopback(int port, int* bound = nullptr);

// A client connected to loopback port `port` whose kernel takes in at most about
// `receiveBuffer` bytes unread (0: the default): a reader that is slow or never reads. An
// empty descriptor when the connection is refused.
UniqueFd ConnectToLoopback(int port, int receiveBuffer = 0);

}  // namespace korvel::test
