/*
 * Decides whether a Host header's name is one this server answers to. The constructor builds the
 * list once, passing each name through Normal, and Allows passes the header's name through the
 * same function, so plain equality is enough. Address literals are settled by inet_pton before the
 * list is consulted.
 */
#include "web/allowed_hosts.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace korvel::web {

std::string AllowedHosts::Normal(std::string_view name) {
    std::string normal(name);
    // One final dot goes, so "NAS.local." and "nas.local" compare equal.
    if (!normal.empty() && normal.back() == '.') {
        normal.pop_back();
    }
    std::transform(normal.begin(), normal.end(), normal.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return normal;
}

AllowedHosts::AllowedHosts(std::vector<std::string> names) {
    names.emplace_back("localhost");
    std::array<char, 256> own{};
    // The last byte is kept out of the call and stays zero, so a cut-off name is still terminated.
    if (::gethostname(own.data(), own.size() - 1) == 0 && own[0] != '\0') {
        const std::string_view host(own.data());
        names.emplace_back(host);
        // Without a dot, find gives npos and the whole name is added twice, which changes no
        // answer.
        names.emplace_back(host.substr(0, host.find('.')));
    }
    for (const std::string& name : names) {
        m_names.push_back(Normal(name));
    }
}

bool AllowedHosts::Allows(std::string_view host) const {
    if (host.empty()) {
        return true;
    }
    std::string_view name = host;
    if (name.front() == '[') {
        const std::size_t close = name.find(']');
        // Only a port may follow the bracket: "[::1]:80" goes on, "[::1]x" is refused.
        if (close == std::string_view::npos ||
            (close + 1 < name.size() && name[close + 1] != ':')) {
            return false;
        }
        in6_addr v6{};
        return ::inet_pton(AF_INET6, std::string(name.substr(1, close - 1)).c_str(), &v6) == 1;
    }
    if (const std::size_t colon = name.rfind(':'); colon != std::string_view::npos) {
        name = name.substr(0, colon);
    }
    in_addr v4{};
    if (::inet_pton(AF_INET, std::string(name).c_str(), &v4) == 1) {
        return true;
    }
    return std::find(m_names.begin(), m_names.end(), Normal(name)) != m_names.end();
}

}  // namespace korvel::web
