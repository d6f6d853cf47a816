#pragma once

#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "history/export_stream.h"
#include "monitor/report_board.h"
#include "web/allowed_hosts.h"

namespace korvel::web {

// One HTTP request as the routes need it.
struct WebRequest {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> query;  // in the order given
    std::string accept;                                      // the Accept header
    std::string host;                                        // the Host header
};

// The answer: a status, a type and a body, either text or an export of the routes' history,
// which the server streams.
struct WebReply {
    int status = 200;
    std::string contentType;
    std::string body;
    std::optional<history::ExportStream::Request> history;
    std::vector<std::pair<std::string, std::string>> headers;
};

// What the web server answers, and nothing it changes: the page and its files, the status
// as JSON, the history and the events as JSON or CSV, the metrics. Pure of the network:
// it reads the published status and the history database (read-only), never the monitor.
class WebRoutes {
public:
    using Now = std::function<std::time_t()>;

    // `history`: the history database; empty when this monitor keeps none.
    WebRoutes(const ReportBoard& board, std::filesystem::path history, Now now,
              AllowedHosts hosts = AllowedHosts());

    WebReply Answer(const WebRequest& request) const;
    const std::filesystem::path& HistoryFile() const { return m_history; }
    // The server's thread: the names answered from the next request on (a reload).
    void SetAllowedHosts(AllowedHosts hosts) { m_hosts = std::move(hosts); }

private:
    WebReply History(const WebRequest& request, bool events) const;

    const ReportBoard& m_board;
    std::filesystem::path m_history;
    Now m_now;
    AllowedHosts m_hosts;
};

}  // namespace korvel::web
