/*
 * A name leads to one shared event, which keeps its signal until one wait takes it.
 */
#include "platform/named_event.h"

#include <gtest/gtest.h>

#include <thread>

namespace korvel {
namespace {

using std::chrono::milliseconds;

TEST(NamedEvent, SameNameIsSameEvent) {
    EXPECT_EQ(&NamedEvent::Get("a"), &NamedEvent::Get("a"));
    EXPECT_NE(&NamedEvent::Get("a"), &NamedEvent::Get("b"));
}

TEST(NamedEvent, ResetsItselfAfterOneWait) {
    NamedEvent& event = NamedEvent::Get("auto-reset");
    event.Set();
    EXPECT_TRUE(event.Wait(milliseconds(0)));
    EXPECT_FALSE(event.Wait(milliseconds(0)));
}

TEST(NamedEvent, WakesAWaiterOnAnotherThread) {
    NamedEvent& event = NamedEvent::Get("cross-thread");
    std::thread setter([&event] {
        std::this_thread::sleep_for(milliseconds(20));
        event.Set();
    });
    // EXPECT lets the test reach join even on failure, since destroying a joinable thread ends the
    // process; 5 s is only the limit.
    EXPECT_TRUE(event.Wait(milliseconds(5000)));
    setter.join();
}

}  // namespace
}  // namespace korvel
