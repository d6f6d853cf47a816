#pragma once

namespace korvel::test {

// A loopback TCP port free a moment ago, for a server of the test's own; 0 if none.
int FreePort();

}  // namespace korvel::test
