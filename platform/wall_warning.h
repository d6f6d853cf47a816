#pragma once

#include <chrono>
#include <string>

#include "platform/users_warning.h"

namespace korvel {

// The terminals' message as systemd's scheduled shutdown gives it: logind's wall message
// (SetWallMessage) with a "dry" power-off scheduled for when the power-off comes, which
// makes logind tell every terminal, as `shutdown -k` does, and power nothing off itself;
// logind writes to the terminals, which the sandboxed service may not. Without logind, the
// system's `wall`. Cancel calls the scheduled warning off, and logind says so on the
// terminals.
class WallWarning final : public UsersWarning {
public:
    explicit WallWarning(std::string wallProgram = "/usr/bin/wall")
        : m_wallProgram(std::move(wallProgram)) {}

    Failure Warn(const std::string& text, std::chrono::seconds in) override;
    void Cancel() override;

private:
    std::string ScheduleWithLogind(const std::string& text, std::chrono::seconds in);

    std::string m_wallProgram;
    bool m_scheduled = false;
};

}  // namespace korvel
