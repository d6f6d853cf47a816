#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "history/export_job.h"
#include "platform/loop_source.h"
#include "platform/tcp_listeners.h"
#include "web/web_routes.h"

struct MHD_Daemon;
struct MHD_Connection;

namespace korvel::web {

// The status page, the JSON and the metrics over HTTP (libmicrohttpd, driven from outside:
// a source of the event loop, which waits on the listeners and the library's own epoll
// descriptor). It only reads: the routes answer from the published status and the history
// database, so no client can slow or block a poll.
//
// Bounds: 64 connections (a newcomer beyond them takes the place of the one that has waited
// longest for its next request, or is closed at once when every one is being answered); a
// request of at most 16 KiB of line and headers (a longer one gets 414 or 431 and is
// closed); a request must arrive whole within Limits::request of the connection's opening
// or of its previous answer (a client that trickles its request is closed, as is one idle
// that long).
class WebServer final : public LoopSource {
public:
    static constexpr int kDefaultPort = 9750;
    static constexpr unsigned kMaxConnections = 64;
    static constexpr std::size_t kMaxRequest = 16 * 1024;
    // History exports being sent at once, each read from the database on a thread of its own
    // as its reader takes it: slow readers of a large history hold a place each, and the
    // next is told to come back.
    static constexpr std::size_t kMaxExports = 2;
    // What the library asks of an export at a time.
    static constexpr std::size_t kExportBlock = 32 * 1024;
    static constexpr int kExportRetrySeconds = 10;

    struct Limits {
        std::chrono::milliseconds request{std::chrono::seconds(10)};
        // A listen address that could not be had is tried again after this.
        std::chrono::milliseconds retry{std::chrono::minutes(1)};
    };

    using Note = std::function<void(const std::string&)>;

    WebServer(WebRoutes routes, Note note, Limits limits);
    WebServer(WebRoutes routes, Note note) : WebServer(std::move(routes), std::move(note), {}) {}
    ~WebServer() override;
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Listens on each address as TcpListeners::Open does; the loop it is added to then
    // serves it. Each address that cannot be had now is a line of the answer.
    // Called again (the loop's thread), it listens on the new addresses only.
    std::vector<std::string> Start(const std::vector<std::string>& addresses);
    // The loop's thread: the host names answered from the next request on.
    void SetAllowedHosts(AllowedHosts hosts) { m_routes.SetAllowedHosts(std::move(hosts)); }
    // The ports listened on, in the order of the addresses (0: not yet). Any thread.
    std::vector<int> Ports() const;

    // LoopSource
    duration Prepare(std::vector<pollfd>& fds) override;
    void Dispatch(std::span<const pollfd> fds) override;

private:
    using Clock = std::chrono::steady_clock;

    struct Connection {
        int fd = -1;
        // When the request being read must be whole; none while one is answered.
        std::optional<Clock::time_point> deadline;
        bool closing = false;  // shut down, for the library to close
        // The history export being answered, and its reply's type and headers until the
        // range is measured.
        std::unique_ptr<history::ExportJob> job;
        std::optional<WebReply> reply;
        bool suspended = false;  // out of the library's turns until the job's pipe is readable
    };
    // The export reader's hold on its connection, which it looks up at each read.
    struct ExportReader {
        WebServer* server;
        MHD_Connection* connection;
    };
    // How many connections are being sent a history export now.
    std::size_t Exporting() const;

    // Whether a newcomer may come in, having closed the quietest connection if need be.
    bool MakeRoom();
    static void Close(Connection& connection);
    // Closes the connections whose request has not arrived whole in time.
    void CloseLate(Clock::time_point now);

    // libmicrohttpd's calls into the server, on the loop's thread.
    struct Calls;
    friend struct Calls;

    WebRoutes m_routes;
    Note m_note;
    Limits m_limits;
    TcpListeners m_listeners;
    MHD_Daemon* m_daemon = nullptr;
    std::unordered_map<MHD_Connection*, Connection> m_connections;
    std::size_t m_preparedListeners = 0;  // the first descriptors of the last Prepare
    std::vector<MHD_Connection*> m_preparedExports;
    bool m_stopping = false;  // after the library's, in that order
};

}  // namespace korvel::web
