#include "platform/failure.h"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace korvel {

std::string Failure::Describe() const {
    if (systemError == 0) {
        return reason;
    }
    return reason + ": " + std::strerror(systemError);
}

Failure Failure::OfErrno(std::string reason, int error) {
    return {.reason = std::move(reason), .systemError = std::abs(error)};
}

}  // namespace korvel
