#pragma once

#include <string>
#include <vector>

namespace korvel {

// Which ports the search may probe. A probe writes a frame and sets the line up for the
// module, so it goes only where the module can be.
class PortCandidates {
public:
    virtual ~PortCandidates() = default;
    // The ports to search, in the search's (ascending) order.
    virtual std::vector<int> Ports() = 0;
    // Whether port n may be probed: the stored port and a hot-plugged one are asked too.
    virtual bool MayProbe(int port) = 0;
    // Why there is no port to search, for a person.
    virtual std::string WhyNone() = 0;
};

}  // namespace korvel
