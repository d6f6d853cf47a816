#pragma once

#include <cstdio>
#include <exception>

namespace korvel {

// A program's body, run so that nothing it throws leaves main: an exception is one line on
// standard error and status 1 (which a service manager restarts), never an abort with a
// core and status 134. Every program's main returns through it.
template <typename Body>
int GuardedMain(const char* program, Body&& body) noexcept {
    try {
        return body();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", program, e.what());
    } catch (...) {
        std::fprintf(stderr, "%s: stopped by an unknown failure\n", program);
    }
    return 1;
}

}  // namespace korvel
