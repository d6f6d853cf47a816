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
        WebReply reply = self->m_routes.Answer(request);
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
    : m_routes(std::move(routes)), m_note(std::move(note)), m_limits(limits) {}

WebServer::~WebServer() {
    if (m_thread.joinable()) {
        m_stop.Fire();
        m_thread.join();
    }
    for (Address& address : m_addresses) {
        for (MHD_Daemon* daemon : address.daemons) {
            MHD_stop_daemon(daemon);
        }
    }
}

std::vector<std::string> WebServer::Start(const std::vector<std::string>& addresses) {
    std::vector<std::string> problems;
    for (const std::string& text : addresses) {
        std::optional<ListenAddress> address = ListenAddress::Parse(text, kDefaultPort);
        if (!address) {
            problems.push_back("--http-listen " + text +
                               ": expected ADDRESS[:PORT] or [IPV6]:PORT");
            continue;
        }
        m_addresses.push_back({.listen = std::move(*address), .problem = {}, .daemons = {}});
        Address& added = m_addresses.back();
        added.problem = Listen(added);
        if (!added.problem.empty()) {
            problems.push_back(added.problem + "; tried again every " +
                               std::to_string(m_limits.retry.count() / 1000) + " s");
        }
    }
    m_nextRetry = Clock::now() + m_limits.retry;
    m_thread = std::thread([this] { Run(); });
    return problems;
}

std::string WebServer::Listen(Address& address) {
    std::string partial;
    std::string problem;
    {
        std::lock_guard lock(m_portsMutex);
        problem = address.listen.Listen(&partial);
    }
    if (!partial.empty()) {
        m_note("web server: --http-listen " + partial +
               " (the name's other addresses are listened on)");
    }
    if (!problem.empty()) {
        return "--http-listen " + problem;
    }
    for (UniqueFd& listener : address.listen.Listeners()) {
        sockaddr_storage bound{};
        socklen_t length = sizeof bound;
        ::getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&bound), &length);
        const unsigned family = bound.ss_family == AF_INET6 ? MHD_USE_IPv6 : 0;
        const int fd = listener.Release();
        MHD_Daemon* daemon = MHD_start_daemon(
            MHD_USE_EPOLL | family, 0, nullptr, nullptr, &Calls::Handle, this,
            MHD_OPTION_LISTEN_SOCKET, fd, MHD_OPTION_CONNECTION_LIMIT, kMaxConnections,
            MHD_OPTION_CONNECTION_MEMORY_LIMIT, kMaxRequest, MHD_OPTION_CONNECTION_TIMEOUT,
            static_cast<unsigned>(std::max<long long>(1, m_limits.request.count() / 1000)),
            MHD_OPTION_NOTIFY_COMPLETED, &Calls::Completed, this, MHD_OPTION_NOTIFY_CONNECTION,
            &Calls::Notified, this, MHD_OPTION_END);
        if (daemon == nullptr) {
            ::close(fd);
            return "--http-listen " + address.listen.Text() + ": the HTTP library would not start";
        }
        address.daemons.push_back(daemon);
    }
    return {};
}

std::vector<int> WebServer::Ports() const {
    std::lock_guard lock(m_portsMutex);
    std::vector<int> ports;
    for (const Address& address : m_addresses) {
        ports.push_back(address.listen.Port());
    }
    return ports;
}

void WebServer::RetryListening(Clock::time_point now) {
    if (now < m_nextRetry) {
        return;
    }
    m_nextRetry = now + m_limits.retry;
    for (Address& address : m_addresses) {
        if (!address.daemons.empty()) {
            continue;
        }
        std::string problem = Listen(address);
        if (problem.empty()) {
            m_note("web server: listening on " + address.listen.Text() + " now");
        } else if (problem != address.problem) {
            m_note("web server: " + problem + "; tried again every " +
                   std::to_string(m_limits.retry.count() / 1000) + " s");
        }
        address.problem = std::move(problem);
    }
}

void WebServer::CloseLate(Clock::time_point now) {
    for (auto& [connection, state] : m_connections) {
        if (state.deadline && now >= *state.deadline && state.fd >= 0) {
            // The library sees the connection end at its next turn and closes it.
            ::shutdown(state.fd, SHUT_RDWR);
            state.deadline.reset();
        }
    }
}

int WebServer::PollTimeout(Clock::time_point now) const {
    Clock::time_point next = now + std::chrono::minutes(1);
    if (std::any_of(m_addresses.begin(), m_addresses.end(),
                    [](const Address& a) { return a.daemons.empty(); })) {
        next = std::min(next, m_nextRetry);
    }
    for (const auto& [connection, state] : m_connections) {
        if (state.deadline) {
            next = std::min(next, *state.deadline);
        }
    }
    long long wait = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
    for (const Address& address : m_addresses) {
        for (MHD_Daemon* daemon : address.daemons) {
            MHD_UNSIGNED_LONG_LONG timeout = 0;
            if (MHD_get_timeout(daemon, &timeout) == MHD_YES) {
                wait = std::min<long long>(wait, static_cast<long long>(timeout));
            }
        }
    }
    return static_cast<int>(std::clamp<long long>(wait, 0, 60'000));
}

void WebServer::Run() {
    std::vector<pollfd> fds;
    for (;;) {
        const Clock::time_point now = Clock::now();
        RetryListening(now);
        CloseLate(now);
        fds.clear();
        fds.push_back({.fd = m_stop.Fd(), .events = POLLIN, .revents = 0});
        for (const Address& address : m_addresses) {
            for (MHD_Daemon* daemon : address.daemons) {
                const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_EPOLL_FD);
                fds.push_back({.fd = info->epoll_fd, .events = POLLIN, .revents = 0});
            }
        }
        if (::poll(fds.data(), fds.size(), PollTimeout(now)) < 0 && errno != EINTR) {
            m_note(std::string("web server stopped: ") + std::strerror(errno));
            return;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            return;
        }
        for (const Address& address : m_addresses) {
            for (MHD_Daemon* daemon : address.daemons) {
                MHD_run(daemon);
            }
        }
    }
}

}  // namespace korvel::web
