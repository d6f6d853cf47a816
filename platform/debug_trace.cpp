/*
 * Passes traces to one process-wide sink; a single mutex guards both replacing and calling it.
 */
#include "platform/debug_trace.h"

#include <cstdio>
#include <mutex>

namespace korvel {
namespace {

std::mutex& SinkMutex() {
    static std::mutex mutex;
    return mutex;
}

DebugTrace::Sink& CurrentSink() {
    static DebugTrace::Sink sink;
    return sink;
}

}  // namespace

void DebugTrace::SetSink(Sink sink) {
    std::lock_guard lock(SinkMutex());
    CurrentSink() = std::move(sink);
}

void DebugTrace::ToStderr() {
    SetSink([](std::string_view text) {
        // The precision bounds the output, since a string_view need not end in a null.
        std::fprintf(stderr, "debug: %.*s\n", static_cast<int>(text.size()), text.data());
    });
}

void DebugTrace::Emit(std::string_view text) {
    // Held while the sink runs, so a sink must not call Emit or SetSink.
    std::lock_guard lock(SinkMutex());
    if (CurrentSink()) {
        CurrentSink()(text);
    }
}

}  // namespace korvel
