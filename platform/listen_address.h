#pragma once

#include <sys/socket.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace korvel {

// An address a server listens on, as its option names it: "host", "host:port", "[v6]" or
// "[v6]:port" (a bare address with more than one colon is IPv6 without a port). A name is
// listened on at every address it names, IPv6 ones without their IPv4 twins.
class ListenAddress {
public:
    // Nothing when `text` has none of those forms.
    static std::optional<ListenAddress> Parse(const std::string& text, int defaultPort);
    // The numeric host of a peer or a bound address, "192.0.2.7" or "2001:db8::1".
    static std::string HostOf(const sockaddr_storage& address);

    // Binds and listens on every address the host names (port 0: the first gets a port
    // chosen by the system and the others the same one). Empty when at least one could be
    // had, else why not; `partial` gets why one of several could not be.
    std::string Listen(std::string* partial);

    const std::string& Text() const { return m_text; }
    bool Listening() const { return !m_listeners.empty(); }
    const std::vector<UniqueFd>& Listeners() const { return m_listeners; }
    // The port listened on; 0 before.
    int Port() const { return m_port; }

private:
    ListenAddress(std::string text, std::string host, std::string port);

    std::string m_text;
    std::string m_host;
    std::string m_service;
    std::vector<UniqueFd> m_listeners;
    int m_port = 0;
};

}  // namespace korvel
