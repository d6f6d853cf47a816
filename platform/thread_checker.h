#pragma once

#include <atomic>
#include <cassert>
#include <thread>

namespace korvel {

// Which thread owns an object's state, checked in debug builds (the sanitized ones among
// them): a member written from a second thread stops the program at the write.
class ThreadChecker {
public:
    // The calling thread becomes the owner.
    void Bind() { m_owner.store(std::this_thread::get_id()); }
    bool OnOwner() const { return m_owner.load() == std::this_thread::get_id(); }

private:
    std::atomic<std::thread::id> m_owner{std::this_thread::get_id()};
};

}  // namespace korvel

// Asserts, in debug builds, that the owner of `checker` is the calling thread.
#define KORVEL_CHECK_OWNER(checker) assert((checker).OnOwner())
