#pragma once

#include "platform/loop_source.h"

namespace korvel {

// A loop source on one descriptor, read when it has something (a signal descriptor,
// udev's event socket).
class ReadableSource : public LoopSource {
public:
    virtual int Fd() const = 0;
    // Takes what is there, a bounded amount at a time.
    virtual void OnReadable() = 0;

    duration Prepare(std::vector<pollfd>& fds) final {
        fds.push_back({.fd = Fd(), .events = POLLIN, .revents = 0});
        return duration(-1);
    }
    void Dispatch(std::span<const pollfd>) final { OnReadable(); }
};

}  // namespace korvel
