#pragma once

#include <map>
#include <optional>
#include <string>

#include "platform/unique_fd.h"

namespace korvel::test {

// An HTTP/1.1 client on the loopback for the web server's tests and bench: raw requests,
// so that a test can send what no browser would, and responses read by their length.
class HttpClient {
public:
    struct Response {
        int status = 0;
        std::map<std::string, std::string> headers;  // names in lower case
        std::string body;
    };

    explicit HttpClient(int port);

    bool Connected() const { return static_cast<bool>(m_fd); }
    // False when the server has closed the connection.
    bool Send(const std::string& bytes);
    // "GET path HTTP/1.1" with a Host header, kept alive.
    bool Get(const std::string& path, const std::string& method = "GET");
    // The next response; nothing on a time-out or a close before it was whole. After a
    // HEAD, `head` says there is no body to read.
    std::optional<Response> Read(int timeoutMs = 5000, bool head = false);
    // Whether the server closes the connection within the time.
    bool ClosedWithin(int timeoutMs);

private:
    // Reads more into the buffer; false on close or time-out.
    bool Fill(int timeoutMs);
    // The body of a chunked answer (no trailer lines).
    std::optional<Response> ReadChunks(Response response, int timeoutMs);

    UniqueFd m_fd;
    std::string m_buffer;
};

}  // namespace korvel::test
