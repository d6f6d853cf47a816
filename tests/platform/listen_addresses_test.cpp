#include "platform/listen_addresses.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "tests/support/free_port.h"

namespace korvel {
namespace {

// Whether a connection to the loopback port is taken (into the listener's queue).
bool Answers(int port) {
    const UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

// A reloaded configuration opens its addresses again: what is still named stays open (the
// same listener, so nothing waiting on it is lost), what is not is closed, and a port an
// address no longer named held is free for a new one at once.
TEST(ListenAddresses, OpenedAgainListensOnExactlyTheNewAddresses) {
    const int first = test::FreePort();
    const int second = test::FreePort();
    ASSERT_NE(first, 0);
    ASSERT_NE(second, 0);
    const std::string a = "127.0.0.1:" + std::to_string(first);
    const std::string b = "127.0.0.1:" + std::to_string(second);
    std::vector<std::string> notes;
    ListenAddresses addresses("--nut-listen", "NUT server", 3493, std::chrono::minutes(1),
                              [&](const std::string& text) { notes.push_back(text); });

    EXPECT_EQ(addresses.Open({a}), std::vector<std::string>{});
    const std::vector<int> before = addresses.Listeners();
    ASSERT_EQ(before.size(), 1u);

    EXPECT_EQ(addresses.Open({a, b}), std::vector<std::string>{});
    const std::vector<int> both = addresses.Listeners();
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0], before[0]) << "an address still named keeps its listener";
    EXPECT_EQ(addresses.Ports(), (std::vector<int>{first, second}));

    EXPECT_EQ(addresses.Open({b}), std::vector<std::string>{});
    EXPECT_FALSE(Answers(first));
    EXPECT_TRUE(Answers(second));

    // The same port under another name: the old listener goes first.
    EXPECT_EQ(addresses.Open({"0.0.0.0:" + std::to_string(second)}), std::vector<std::string>{});
    EXPECT_TRUE(Answers(second));

    EXPECT_EQ(addresses.Open({"[::1", "127.0.0.1:70000"}),
              (std::vector<std::string>{
                  "--nut-listen [::1: expected ADDRESS[:PORT] or [IPV6]:PORT",
                  "--nut-listen 127.0.0.1:70000: expected ADDRESS[:PORT] or [IPV6]:PORT"}));
    EXPECT_TRUE(addresses.Listeners().empty());
    EXPECT_FALSE(Answers(second));
    EXPECT_EQ(notes, std::vector<std::string>{});
}

}  // namespace
}  // namespace korvel
