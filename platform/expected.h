#pragma once

#include <utility>
#include <variant>

#include "platform/failure.h"

namespace korvel {

// A value, or the Failure that kept it from being made: what a function that can fail
// returns in place of a value and an out-parameter for the reason.
template <typename T>
class Expected {
public:
    Expected(T value) : m_state(std::move(value)) {}            // NOLINT: a value is an Expected
    Expected(Failure failure) : m_state(std::move(failure)) {}  // NOLINT: so is a failure

    bool HasValue() const { return std::holds_alternative<T>(m_state); }
    explicit operator bool() const { return HasValue(); }

    T& operator*() { return std::get<T>(m_state); }
    const T& operator*() const { return std::get<T>(m_state); }
    T* operator->() { return &std::get<T>(m_state); }
    const T* operator->() const { return &std::get<T>(m_state); }
    // Only without a value.
    const Failure& Error() const { return std::get<Failure>(m_state); }

private:
    std::variant<T, Failure> m_state;
};

}  // namespace korvel
