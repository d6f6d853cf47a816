#pragma once

namespace korvel {

// The program's name, and the title its windows and message boxes carry: the name with the
// major and minor numbers of the version that project(VERSION) sets for the build.
#define KORVEL_PRODUCT_NAME "Korvel Battery Status Monitor"
inline constexpr const char* kProductName = KORVEL_PRODUCT_NAME;
inline constexpr const char* kAppTitle = KORVEL_PRODUCT_NAME " V" KORVEL_VERSION_SHORT;
#undef KORVEL_PRODUCT_NAME

}  // namespace korvel
