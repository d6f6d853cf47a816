#pragma once

namespace korvel::logind {

// logind's manager object on the system bus.
inline constexpr const char* kService = "org.freedesktop.login1";
inline constexpr const char* kPath = "/org/freedesktop/login1";
inline constexpr const char* kManager = "org.freedesktop.login1.Manager";

}  // namespace korvel::logind
