/*
 * Answers one parsed request with one reply, and does no socket work of its own. Answer applies
 * its checks in a fixed order: the host, the method, then the path, and the first that settles the
 * matter returns. Status, metrics and page files come back as finished bodies, while the two
 * history paths go through History, which checks the query and returns a description of an export
 * for the caller to run.
 */
#include "web/web_routes.h"

#include <limits>
#include <optional>

#include "history/time_spec.h"
#include "platform/printable_text.h"
#include "web/metrics_text.h"
#include "web/page_files.h"
#include "web/status_json.h"

namespace korvel::web {
namespace {

using history::HistoryExport;

WebReply Text(int status, const std::string& text) {
    WebReply reply;
    reply.status = status;
    reply.contentType = "text/plain; charset=utf-8";
    reply.body = text + "\n";
    return reply;
}

// What these replies carry changes between requests, so no cache may keep a copy. The status stays
// at the default 200.
WebReply Data(std::string contentType, std::string body) {
    WebReply reply;
    reply.contentType = std::move(contentType);
    reply.body = std::move(body);
    reply.headers.emplace_back("Cache-Control", "no-store");
    return reply;
}

// A parameter's value for a log or an error line: printable and short.
std::string Shown(const std::string& text) {
    // The ellipsis shows that something was cut: a value of 40 bytes gets none, one of 41 does.
    return "\"" + PrintableText(text, 40) + (text.size() > 40 ? "…\"" : "\"");
}

}  // namespace

// The board is held by reference and must outlive this object and its copies.
WebRoutes::WebRoutes(const ReportBoard& board, std::filesystem::path history, Now now,
                     AllowedHosts hosts)
    : m_board(board),
      m_history(std::move(history)),
      m_now(std::move(now)),
      m_hosts(std::move(hosts)) {}

WebReply WebRoutes::Answer(const WebRequest& request) const {
    if (!m_hosts.Allows(request.host)) {
        return Text(421,
                    "this server does not answer to that host name (http-hosts lists "
                    "the names it answers besides its addresses and its own name)");
    }
    // HEAD takes the same path as GET and gets a body here too; the HTTP library leaves it out
    // when sending.
    if (request.method != "GET" && request.method != "HEAD") {
        WebReply reply = Text(405, "only GET and HEAD: nothing here changes the module");
        reply.headers.emplace_back("Allow", "GET, HEAD");
        return reply;
    }
    const std::string& path = request.path;
    if (path == "/api/status") {
        return Data("application/json", StatusJson::Of(m_board.Latest()->status, m_now()) + "\n");
    }
    if (path == "/metrics") {
        return Data(MetricsText::kContentType, MetricsText::Of(m_board.Latest()->status));
    }
    // WebServer tests these same two paths for its limit on running exports before it calls
    // Answer, so a path changed here must change there too.
    if (path == "/api/history" || path == "/api/events") {
        return History(request, path == "/api/events");
    }
    if (const PageFile* file = PageFiles::Find(path == "/" ? "/index.html" : path)) {
        WebReply reply;
        reply.contentType = file->type;
        // Copied by size rather than as a C string, so a file with zero bytes in it stays whole.
        reply.body.assign(reinterpret_cast<const char*>(file->data), file->size);
        // The page's own files only: no script from elsewhere, none written into the page.
        reply.headers.emplace_back("Content-Security-Policy",
                                   "default-src 'self'; img-src 'self' data:; "
                                   "frame-ancestors 'none'");
        return reply;
    }
    return Text(404, "no such page: try /, /api/status, /api/history, /api/events or /metrics");
}

WebReply WebRoutes::History(const WebRequest& request, bool events) const {
    // Read once, so both ends count back from the same moment: since=12h with until=6h spans
    // exactly six hours.
    const std::time_t now = m_now();
    // As korvel-status: minutes of the last day unless asked, events all.
    std::time_t since = events ? 0 : now - 86400;
    std::time_t until = std::numeric_limits<std::time_t>::max();
    std::optional<HistoryExport::Format> format;
    // The first bad parameter ends the request with 400. A repeated one overrides the earlier:
    // since=7d&since=1d starts one day back.
    for (const auto& [name, value] : request.query) {
        if (name == "since" || name == "until") {
            const auto parsed = history::TimeSpec::Parse(value, now);
            if (!parsed) {
                return Text(400, name +
                                     ": expected a time back from now (30m, 12h, 7d, 2w) or "
                                     "a date (2026-12-16, 2026-12-16T14:05, "
                                     "2026-12-16T14:05+01:00), not " +
                                     Shown(value));
            }
            (name == "since" ? since : until) = *parsed;
        } else if (name == "format") {
            if (value != "json" && value != "csv") {
                return Text(400, "format: json or csv, not " + Shown(value));
            }
            format = value == "csv" ? HistoryExport::Format::kCsv : HistoryExport::Format::kJson;
        } else {
            return Text(400, "unknown parameter " + Shown(name) + ": since, until or format");
        }
    }
    if (!format) {
        format = request.accept.find("text/csv") != std::string::npos
                     ? HistoryExport::Format::kCsv
                     : HistoryExport::Format::kJson;
    }
    if (m_history.empty()) {
        return Text(404, "this monitor keeps no history (--history-days 0)");
    }
    WebReply reply = Data(
        *format == HistoryExport::Format::kCsv ? "text/csv; charset=utf-8" : "application/json",
        {});
    // The body stays empty: a filled history tells the server to start the export. This 200 is
    // sent only once the range has been measured; a failure there replaces the whole reply with a
    // 400 or 503.
    reply.history = history::ExportStream::Request{.events = events,
                                                   .since = since,
                                                   .until = until,
                                                   .format = *format,
                                                   .maxRows = history::ExportStream::kServedRows};
    return reply;
}

}  // namespace korvel::web
