#include "web/web_server.h"

#include <microhttpd.h>
#include <poll.h>
#include <sys/socket.h>

#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace korvel::web {

struct WebServer::Calls {
    // A request: called once its line and headers are in, then with each piece of a body,
    // then once more with none. A GET or HEAD is answered at that last call (an answer
    // queued at the first would close the connection: a body might follow it); any other
    // method at once, closing the connection rather than reading a body nothing here takes.
    static MHD_Result Handle(void* cls, MHD_Connection* connection, const char* url,
                             const char* method, const char* /*version*/, const char* /*upload*/,
                             std::size_t* uploadSize, void** seen) {
        auto* self = static_cast<WebServer*>(cls);
        if (self->m_stopping) {
            return MHD_NO;
        }
        const bool readOnly = std::strcmp(method, MHD_HTTP_METHOD_GET) == 0 ||
                              std::strcmp(method, MHD_HTTP_METHOD_HEAD) == 0;
        if (readOnly && *seen == nullptr) {
            *seen = self;  // headers seen
            return MHD_YES;
        }
        if (*uploadSize != 0) {
            *uploadSize = 0;  // a GET's body is read and left
            return MHD_YES;
        }
        const auto found = self->m_connections.find(connection);
        if (found == self->m_connections.end()) {
            return MHD_NO;
        }
        Connection& state = found->second;
        state.deadline.reset();
        if (state.job && state.reply) {
            return AnswerExport(self, connection, state);  // resumed: the range is measured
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
        if (exporting && self->Exporting() >= kMaxExports) {
            return Queue(connection,
                         {.status = 503,
                          .contentType = "text/plain; charset=utf-8",
                          .body = std::to_string(kMaxExports) +
                                  " history exports are being sent already: ask again in a "
                                  "moment\n",
                          .history = {},
                          .headers = {{"Retry-After", std::to_string(kExportRetrySeconds)}}});
        }
        WebReply reply = self->m_routes.Answer(request);
        if (!reply.history) {
            return Queue(connection, reply);
        }
        // The range is measured and read on the export's own thread; the connection waits,
        // out of the library's turns, until the pipe shows the outcome.
        Expected<std::unique_ptr<history::ExportJob>> job =
            history::ExportJob::Start(self->m_routes.HistoryFile(), *reply.history, {});
        if (!job) {
            return Queue(connection,
                         {.status = 503,
                          .contentType = "text/plain; charset=utf-8",
                          .body = "cannot read the history: " + job.Error().Describe() + "\n",
                          .history = {},
                          .headers = {}});
        }
        state.job = std::move(*job);
        state.reply = std::move(reply);
        state.suspended = true;
        MHD_suspend_connection(connection);
        return MHD_YES;
    }

    static MHD_Result Queue(MHD_Connection* connection, const WebReply& reply,
                            MHD_Response* response = nullptr) {
        if (response == nullptr) {
            response = MHD_create_response_from_buffer(
                reply.body.size(), const_cast<char*>(reply.body.data()), MHD_RESPMEM_MUST_COPY);
        }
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

    // The measured export's answer: its rows as they come, or why not.
    static MHD_Result AnswerExport(WebServer* self, MHD_Connection* connection, Connection& state) {
        const std::optional<Failure> outcome = state.job->Outcome();
        WebReply reply = std::move(*state.reply);
        state.reply.reset();
        if (!outcome || *outcome) {
            const bool tooLarge = outcome && history::ExportStream::TooLarge(*outcome);
            state.job.reset();
            return Queue(connection,
                         {.status = tooLarge ? 400 : 503,
                          .contentType = "text/plain; charset=utf-8",
                          .body = (tooLarge  ? outcome->reason
                                   : outcome ? "cannot read the history: " + outcome->Describe()
                                             : std::string("cannot read the history")) +
                                  "\n",
                          .history = {},
                          .headers = {}});
        }
        MHD_Response* response = MHD_create_response_from_callback(
            MHD_SIZE_UNKNOWN, kExportBlock, &ReadExport,
            new ExportReader{.server = self, .connection = connection},
            [](void* reader) { delete static_cast<ExportReader*>(reader); });
        if (response == nullptr) {
            return MHD_NO;
        }
        return Queue(connection, reply, response);
    }

    // The export's text as the socket drains: what the pipe holds now; with nothing yet the
    // connection waits out of the library's turns until the pipe is readable again.
    static ssize_t ReadExport(void* cls, std::uint64_t /*position*/, char* buffer,
                              std::size_t size) {
        auto* reader = static_cast<ExportReader*>(cls);
        const auto found = reader->server->m_connections.find(reader->connection);
        if (found == reader->server->m_connections.end() || !found->second.job) {
            return MHD_CONTENT_READER_END_WITH_ERROR;
        }
        Connection& state = found->second;
        const ssize_t n = ::read(state.job->Fd(), buffer, size);
        if (n > 0) {
            return n;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            state.suspended = true;
            MHD_suspend_connection(reader->connection);
            return 0;
        }
        const std::optional<Failure> ending = state.job->Ending();
        if (n == 0 && ending && !*ending) {
            return MHD_CONTENT_READER_END_OF_STREAM;
        }
        // Cut short: the reader sees the answer end without its last chunk, never a whole one.
        reader->server->m_note("The web server's history export stopped short: " +
                               (ending ? ending->Describe() : std::string("the pipe failed")));
        return MHD_CONTENT_READER_END_WITH_ERROR;
    }

    // The answer is sent (or the connection failed): the next request's time starts.
    static void Completed(void* cls, MHD_Connection* connection, void** /*request*/,
                          MHD_RequestTerminationCode /*reason*/) {
        auto* self = static_cast<WebServer*>(cls);
        if (const auto found = self->m_connections.find(connection);
            found != self->m_connections.end()) {
            found->second.deadline = Clock::now() + self->m_limits.request;
            found->second.job.reset();
            found->second.reply.reset();
            found->second.suspended = false;
        }
    }

    static void Notified(void* cls, MHD_Connection* connection, void** /*socket*/,
                         MHD_ConnectionNotificationCode event) {
        auto* self = static_cast<WebServer*>(cls);
        if (event == MHD_CONNECTION_NOTIFY_STARTED) {
            const MHD_ConnectionInfo* info =
                MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
            Connection& added = self->m_connections[connection];
            added.fd = info != nullptr ? info->connect_fd : -1;
            added.deadline = Clock::now() + self->m_limits.request;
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
    if (m_daemon == nullptr) {
        return;
    }
    // The library will not stop with connections out of its turns: each comes back once
    // more, its export gone, and ends.
    m_stopping = true;
    for (auto& [connection, state] : m_connections) {
        state.job.reset();
        if (std::exchange(state.suspended, false)) {
            MHD_resume_connection(connection);
        }
    }
    MHD_run(m_daemon);
    MHD_stop_daemon(m_daemon);
}

std::vector<std::string> WebServer::Start(const std::vector<std::string>& addresses) {
    // The connections are accepted here and handed over: the library's own accepting, polled
    // from outside, stops for good once it reaches its connection limit. MakeRoom keeps the
    // bound; the library's limit only sits above it, with room for connections shut down
    // and not yet closed.
    // Called again, for new addresses: the library's daemon and its connections stay.
    if (m_daemon == nullptr) {
        m_daemon = MHD_start_daemon(
            MHD_USE_EPOLL | MHD_USE_NO_LISTEN_SOCKET | MHD_ALLOW_SUSPEND_RESUME, 0, nullptr,
            nullptr, &Calls::Handle, this, MHD_OPTION_CONNECTION_LIMIT, 4 * kMaxConnections,
            MHD_OPTION_CONNECTION_MEMORY_LIMIT, kMaxRequest, MHD_OPTION_CONNECTION_TIMEOUT,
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
                      [](const auto& entry) { return entry.second.job != nullptr; }));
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
    // The exports waiting for their thread's next page.
    m_preparedExports.clear();
    for (const auto& [connection, state] : m_connections) {
        if (state.suspended && state.job) {
            fds.push_back({.fd = state.job->Fd(), .events = POLLIN, .revents = 0});
            m_preparedExports.push_back(connection);
        }
    }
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
    const std::span<const pollfd> exports =
        fds.subspan(std::min(fds.size(), m_preparedListeners + 1), m_preparedExports.size());
    for (std::size_t i = 0; i < exports.size(); ++i) {
        const auto found = m_connections.find(m_preparedExports[i]);
        if (exports[i].revents != 0 && found != m_connections.end() && found->second.suspended) {
            found->second.suspended = false;
            MHD_resume_connection(m_preparedExports[i]);
        }
    }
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
