#pragma once

#include <sys/socket.h>

#include <string>

#include "platform/unique_fd.h"

namespace korvel::test {

// A TCP client on the loopback that speaks in lines, with reads under a time-out.
class LineClient {
public:
    explicit LineClient(int port, int family = AF_INET);

    bool Connected() const { return m_connected; }
    bool Send(const std::string& text);
    // Says it will send no more (a half-close); the replies still come.
    void CloseWrite() { ::shutdown(m_fd.Get(), SHUT_WR); }
    // One line without its newline; "<closed>" at the end of the stream, "" on time-out.
    std::string ReadLine(int timeoutMs = 5000);
    // Sends `line` and reads the first line of the reply.
    std::string Ask(const std::string& line);

private:
    UniqueFd m_fd;
    bool m_connected = false;
    std::string m_buffer;
};

}  // namespace korvel::test
