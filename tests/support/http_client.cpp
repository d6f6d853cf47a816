/*
 * Speaks enough HTTP/1.1 over one loopback TCP connection to send raw requests and take the
 * responses apart. Response bytes enter m_buffer through Fill alone; Read and ReadChunks look for
 * complete pieces there, call Fill while one is short, and erase what they have used. Bytes beyond
 * one response stay for the next Read, so requests sent back to back can be read in order.
 * ClosedWithin takes bytes straight from the socket and drops them, so it belongs after the last
 * Read.
 */
#include "tests/support/http_client.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>

namespace korvel::test {

HttpClient::HttpClient(int port) : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed connect gives up the descriptor, so Connected() also tells whether a server was
    // there.
    if (m_fd && ::connect(m_fd.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        m_fd.Reset();
    }
}

bool HttpClient::Send(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error return; without it SIGPIPE would end the test program.
        const ssize_t n =
            ::send(m_fd.Get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

bool HttpClient::Get(const std::string& path, const std::string& method) {
    return Send(method + " " + path + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
}

bool HttpClient::Fill(int timeoutMs) {
    pollfd fd{.fd = m_fd.Get(), .events = POLLIN, .revents = 0};
    // The time limit covers this one wait, so a response that arrives in pieces gets the full
    // limit for each.
    if (::poll(&fd, 1, timeoutMs) <= 0) {
        return false;
    }
    char chunk[16384];
    const ssize_t n = ::recv(m_fd.Get(), chunk, sizeof chunk, 0);
    if (n <= 0) {
        return false;
    }
    m_buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
}

std::optional<HttpClient::Response> HttpClient::Read(int timeoutMs, bool head) {
    std::size_t end;
    while ((end = m_buffer.find("\r\n\r\n")) == std::string::npos) {
        if (!Fill(timeoutMs)) {
            return std::nullopt;
        }
    }
    Response response;
    const std::string top = m_buffer.substr(0, end);
    m_buffer.erase(0, end + 4);
    std::size_t lineEnd = top.find("\r\n");
    const std::string statusLine = top.substr(0, lineEnd);
    // "HTTP/1.1 200" is 12 characters with the code at offset 9, so the length check keeps the
    // read below inside the string.
    if (statusLine.rfind("HTTP/1.", 0) != 0 || statusLine.size() < 12) {
        return std::nullopt;
    }
    response.status = std::atoi(statusLine.c_str() + 9);
    while (lineEnd != std::string::npos) {
        const std::size_t start = lineEnd + 2;
        lineEnd = top.find("\r\n", start);
        // On the last line lineEnd is npos; the huge count is cut to what is left of the string,
        // and the loop then ends.
        const std::string line = top.substr(start, lineEnd - start);
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        std::string name = line.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        response.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
    }
    // A HEAD response may carry the headers of a body that never comes, so `head` rules out both
    // the chunked and the counted read.
    if (const auto coding = response.headers.find("transfer-encoding");
        !head && coding != response.headers.end() && coding->second == "chunked") {
        return ReadChunks(std::move(response), timeoutMs);
    }
    const auto length = response.headers.find("content-length");
    const std::size_t size = head || length == response.headers.end()
                                 ? 0
                                 : std::strtoul(length->second.c_str(), nullptr, 10);
    while (m_buffer.size() < size) {
        if (!Fill(timeoutMs)) {
            return std::nullopt;
        }
    }
    response.body = m_buffer.substr(0, size);
    m_buffer.erase(0, size);
    return response;
}

std::optional<HttpClient::Response> HttpClient::ReadChunks(Response response, int timeoutMs) {
    // Each chunk: its size in hex, CRLF, the bytes, CRLF; a chunk of size 0 and an empty
    // line end the body. An answer closed before that is no answer.
    for (;;) {
        std::size_t line;
        while ((line = m_buffer.find("\r\n")) == std::string::npos) {
            if (!Fill(timeoutMs)) {
                return std::nullopt;
            }
        }
        // strtoul stops at the CR. For "1a\r\n" line is 2 and size 26, so the chunk is whole at 2
        // + 2 + 26 + 2 = 32 bytes.
        const std::size_t size = std::strtoul(m_buffer.c_str(), nullptr, 16);
        while (m_buffer.size() < line + 2 + size + 2) {
            if (!Fill(timeoutMs)) {
                return std::nullopt;
            }
        }
        response.body.append(m_buffer, line + 2, size);
        m_buffer.erase(0, line + 2 + size + 2);
        if (size == 0) {
            return response;
        }
    }
}

bool HttpClient::ClosedWithin(int timeoutMs) {
    pollfd fd{.fd = m_fd.Get(), .events = POLLIN, .revents = 0};
    for (;;) {
        if (::poll(&fd, 1, timeoutMs) <= 0) {
            return false;
        }
        char chunk[4096];
        // Data still arriving is thrown away and the wait starts again; an end of stream or an
        // error such as a reset counts as closed.
        const ssize_t n = ::recv(m_fd.Get(), chunk, sizeof chunk, 0);
        if (n <= 0) {
            return true;
        }
    }
}

}  // namespace korvel::test
