#include "web/web_server.h"

#include <microhttpd.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace korvel::web {

struct WebServer::Calls {
    // A request: called once its line and headers are in, then with each piece of a body,
    // then once more with none. A GET or HEAD is answered at that last call (an answer
    // queued at the first would close the connection: a body might follow it); any other
    // method at once, closing the connection rather than reading a body nothing here takes.
    static MHD_Result Handle(void* cls, MHD_Connection* connection, const char* url,
                             const char* method, const char* /*version*/, const char* /*upload*/,
                             std::size_t* uploadSize, void** state) {
        auto* self = static_cast<WebServer*>(cls);
        const bool readOnly = std::strcmp(method, MHD_HTTP_METHOD_GET) == 0 ||
                              std::strcmp(method, MHD_HTTP_METHOD_HEAD) == 0;
        if (readOnly && *state == nullptr) {
            *state = self;  // headers seen
            return MHD_YES;
        }
        if (*uploadSize != 0) {
            *uploadSize = 0;  // a GET's body is read and left
            return MHD_YES;
        }
        if (const auto found = self->m_connections.find(connection);
            found != self->m_connections.end()) {
            found->second.deadline.reset();
        }
        WebRequest request;
        request.method = method;
        request.path = url;
        MHD_get_connection_values(
            connection, MHD_GET_ARGUMENT_KIND,
            [](void* query, MHD_ValueKind, const char* key, const char* value) {
                static_cast<WebRequest*>(query)->query.emplace_back(key, value ? value : "");
                return MHD_YES;
            },
            &request);
        if (const char* accept =
                MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Accept")) {
            request.accept = accept;
        }
        if (const char* host = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Host")) {
            request.host = host;
        }
        const bool exporting = request.path == "/api/history" || request.path == "/api/events";
        WebReply reply;
        if (exporting && self->Exporting() >= kMaxExports) {
            reply = {.status = 503,
                     .contentType = "text/plain; charset=utf-8",
                     .body = std::to_string(kMaxExports) +
                             " history exports are being sent already: ask again in a moment\n",
                     .file = {},
                     .fileSize = 0,
                     .headers = {{"Retry-After", std::to_string(kExportRetrySeconds)}}};
        } else {
            reply = self->m_routes.Answer(request);
            if (const auto found = self->m_connections.find(connection);
                found != self->m_connections.end()) {
                found->second.exporting = exporting && reply.status == 200;
            }
        }
        MHD_Response* response =
            reply.file ? MHD_create_response_from_fd(reply.fileSize, reply.file.Release())
                       : MHD_create_response_from_buffer(reply.body.size(), reply.body.data(),
                                                         MHD_RESPMEM_MUST_COPY);
        if (response == nullptr) {
            return MHD_NO;  // out of memory: the connection is closed
        }
        MHD_add_response_header(response, "Content-Type", reply.contentType.c_str());
        MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
        for (const auto& [name, value] : reply.headers) {
            MHD_add_response_header(response, name.c_str(), value.c_str());
        }
        const MHD_Result queued =
            MHD_queue_response(connection, static_cast<unsigned>(reply.status), response);
        MHD_destroy_response(response);
        return queued;
    }

    // The answer is sent (or the connection failed): the next request's time starts.
    static void Completed(void* cls, MHD_Connection* connection, void** /*request*/,
                          MHD_RequestTerminationCode /*reason*/) {
        auto* self = static_cast<WebServer*>(cls);
        if (const auto found = self->m_connections.find(connection);
            found != self->m_connections.end()) {
            found->second.deadline = Clock::now() + self->m_limits.request;
            found->second.exporting = false;
        }
    }

    static void Notified(void* cls, MHD_Connection* connection, void** /*socket*/,
                         MHD_ConnectionNotificationCode event) {
        auto* self = static_cast<WebServer*>(cls);
        if (event == MHD_CONNECTION_NOTIFY_STARTED) {
            const MHD_ConnectionInfo* info =
                MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
            self->m_connections[connection] = {.fd = info != nullptr ? info->connect_fd : -1,
                                               .deadline = Clock::now() + self->m_limits.request};
        } else {
            self->m_connections.erase(connection);
        }
    }
};

WebServer::WebServer(WebRoutes routes, Note note, Limits limits)
    : m_routes(std::move(routes)),
      m_note(std::move(note)),
      m_limits(limits),
      m_listeners("--http-listen", "web server", kDefaultPort, {.retry = limits.retry}, m_note) {}

WebServer::~WebServer() {
    if (m_daemon != nullptr) {
        MHD_stop_daemon(m_daemon);
    }
}

std::vector<std::string> WebServer::Start(const std::vector<std::string>& addresses) {
    // The connections are accepted here and handed over: the library's own accepting, polled
    // from outside, stops for good once it reaches its connection limit. MakeRoom keeps the
    // bound; the library's limit only sits above it, with room for connections shut down
    // and not yet closed.
    // Called again, for new addresses: the library's daemon and its connections stay.
    if (m_daemon == nullptr) {
        m_daemon = MHD_start_daemon(
            MHD_USE_EPOLL | MHD_USE_NO_LISTEN_SOCKET, 0, nullptr, nullptr, &Calls::Handle, this,
            MHD_OPTION_CONNECTION_LIMIT, 4 * kMaxConnections, MHD_OPTION_CONNECTION_MEMORY_LIMIT,
            kMaxRequest, MHD_OPTION_CONNECTION_TIMEOUT,
            static_cast<unsigned>(std::max<long long>(1, m_limits.request.count() / 1000)),
            MHD_OPTION_NOTIFY_COMPLETED, &Calls::Completed, this, MHD_OPTION_NOTIFY_CONNECTION,
            &Calls::Notified, this, MHD_OPTION_END);
    }
    if (m_daemon == nullptr) {
        return {"--http-listen: the HTTP library would not start"};
    }
    return m_listeners.Open(addresses);
}

std::size_t WebServer::Exporting() const {
    return static_cast<std::size_t>(
        std::count_if(m_connections.begin(), m_connections.end(),
                      [](const auto& entry) { return entry.second.exporting; }));
}

std::vector<int> WebServer::Ports() const {
    return m_listeners.Ports();
}

void WebServer::Close(Connection& connection) {
    // The library sees the connection end at its next turn and closes it.
    if (connection.fd >= 0) {
        ::shutdown(connection.fd, SHUT_RDWR);
    }
    connection.deadline.reset();
    connection.closing = true;
}

void WebServer::CloseLate(Clock::time_point now) {
    for (auto& [connection, state] : m_connections) {
        if (state.deadline && now >= *state.deadline) {
            Close(state);
        }
    }
}

LoopSource::duration WebServer::Prepare(std::vector<pollfd>& fds) {
    m_preparedListeners = 0;
    if (m_daemon == nullptr) {
        return duration(-1);  // the library would not start: nothing to serve
    }
    const Clock::time_point now = Clock::now();
    CloseLate(now);
    const std::size_t first = fds.size();
    Clock::time_point next = m_listeners.Prepare(fds, now).value_or(Clock::time_point::max());
    m_preparedListeners = fds.size() - first;
    fds.push_back({.fd = MHD_get_daemon_info(m_daemon, MHD_DAEMON_INFO_EPOLL_FD)->epoll_fd,
                   .events = POLLIN,
                   .revents = 0});
    for (const auto& [connection, state] : m_connections) {
        if (state.deadline) {
            next = std::min(next, *state.deadline);
        }
    }
    duration wait =
        next == Clock::time_point::max() ? duration(-1) : std::max(next - now, duration::zero());
    MHD_UNSIGNED_LONG_LONG timeout = 0;
    if (MHD_get_timeout(m_daemon, &timeout) == MHD_YES) {
        const duration library = std::chrono::milliseconds(timeout);
        wait = wait < duration::zero() ? library : std::min(wait, library);
    }
    return wait;
}

void WebServer::Dispatch(std::span<const pollfd> fds) {
    if (m_daemon == nullptr) {
        return;
    }
    m_listeners.Accept(fds.first(m_preparedListeners), kMaxConnections, Clock::now(),
                       [this](UniqueFd fd, const sockaddr_storage& peer, socklen_t length) {
                           if (MakeRoom()) {
                               // The library owns the descriptor from here, and closes it
                               // even when it fails.
                               MHD_add_connection(m_daemon, fd.Release(),
                                                  reinterpret_cast<const sockaddr*>(&peer), length);
                           }
                       });
    MHD_run(m_daemon);
}

bool WebServer::MakeRoom() {
    std::size_t open = 0;
    Connection* quietest = nullptr;
    for (auto& [connection, state] : m_connections) {
        if (state.closing) {
            continue;
        }
        ++open;
        if (state.deadline && (quietest == nullptr || *state.deadline < *quietest->deadline)) {
            quietest = &state;
        }
    }
    if (open < kMaxConnections) {
        return true;
    }
    if (quietest == nullptr) {
        return false;
    }
    Close(*quietest);
    return true;
}

}  // namespace korvel::web
