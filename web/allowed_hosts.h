#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvel::web {

// The names a request's Host header may give. A page anywhere on the network can make a
// browser ask this server in a name whose DNS its author controls (DNS rebinding); what
// such a name cannot be is an IP address, "localhost", this machine's own name, or a name
// the administrator lists (http-hosts), so those are the ones answered.
class AllowedHosts {
public:
    // `names`: the administrator's, besides localhost and this machine's names.
    explicit AllowedHosts(std::vector<std::string> names = {});

    // Whether a request with this Host header ("name", "name:port", "[v6]:port") is
    // answered. A request without one (HTTP/1.0, no browser sends it) is.
    bool Allows(std::string_view host) const;

private:
    static std::string Normal(std::string_view name);

    std::vector<std::string> m_names;  // lower case, without a final dot
};

}  // namespace korvel::web
