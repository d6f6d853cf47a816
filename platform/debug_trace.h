#pragma once

#include <functional>
#include <string_view>

namespace korvel {

// The debug output of the system: short traces such as "battery alive". Dropped unless a
// sink is installed (stderr with --debug, a recorder in tests).
class DebugTrace {
public:
    using Sink = std::function<void(std::string_view)>;

    static void SetSink(Sink sink);
    static void ToStderr();
    static void Emit(std::string_view text);
};

}  // namespace korvel
