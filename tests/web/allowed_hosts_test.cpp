#include "web/allowed_hosts.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <string>
#include <vector>

namespace korvel::web {
namespace {

// DNS rebinding puts a name of the attacker's in the Host header; an address, localhost,
// this machine's name and the administrator's names are what it cannot be.
TEST(AllowedHosts, AddressesLocalhostThisMachineAndTheListedNamesOnly) {
    const AllowedHosts hosts({"ups.example.org", "Monitor.Lan."});
    std::array<char, 256> own{};
    ASSERT_EQ(::gethostname(own.data(), own.size() - 1), 0);
    struct Case {
        std::string host;
        bool allowed;
    };
    const std::vector<Case> cases{
        {"", true},  // HTTP/1.0: no browser
        {"127.0.0.1", true},
        {"127.0.0.1:9750", true},
        {"192.0.2.7:80", true},
        {"[::1]:9750", true},
        {"[2001:db8::7]", true},
        {"localhost:9750", true},
        {"LOCALHOST", true},
        {std::string(own.data()) + ":9750", true},
        {"ups.example.org:9750", true},
        {"UPS.example.org.", true},
        {"monitor.lan", true},
        {"evil.example.com", false},
        {"evil.example.com:9750", false},
        {"127.0.0.1.evil.example.com", false},
        {"ups.example.org.evil.example.com", false},
        {"[::1", false},
        {"[::1]x", false},
        {"[not-an-address]:80", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hosts.Allows(c.host), c.allowed) << c.host;
    }
}

}  // namespace
}  // namespace korvel::web
