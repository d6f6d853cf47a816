#pragma once

#include <cstdio>

#include "platform/users_warning.h"

namespace korvel {

// Prints the wall message instead of sending it (--dry-run-poweroff, --simulate): no
// terminal of the machine hears of a power-off that will not come.
class DryRunUsersWarning final : public UsersWarning {
public:
    explicit DryRunUsersWarning(std::FILE* out) : m_out(out) {}

    Failure Warn(const std::string& text, std::chrono::seconds in) override {
        std::fprintf(m_out, "dry run: wall message, power-off in %lld s: %s\n",
                     static_cast<long long>(in.count()), text.c_str());
        std::fflush(m_out);
        return {};
    }
    void Cancel() override {
        std::fputs("dry run: wall message called off\n", m_out);
        std::fflush(m_out);
    }

private:
    std::FILE* m_out;
};

}  // namespace korvel
