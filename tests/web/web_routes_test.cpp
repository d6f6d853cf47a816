// What the web server answers, from a published status and a history database of the test's
// own: the routes, their types and refusals, the history's query, the status and metrics.

#include "web/web_routes.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>

#include "history/export_stream.h"
#include "history/history_store.h"
#include "history/time_spec.h"
#include "tests/support/temp_dir.h"
#include "web/metrics_text.h"
#include "web/status_json.h"

namespace korvel::web {
namespace {

// The clock of the fixture's routes. Being fixed, it lets the tests name exact times: kNow - 600
// is 13:55 the same day, and two days earlier is 2026-12-14T14:05.
constexpr std::time_t kNow = 1797429900;  // 2026-12-16T14:05:00 UTC

// A module on DC input, charging pack A, with no pack B. The numbers are chosen so that a missed
// conversion shows: the metrics must turn 87 into 0.87, 12480 into 12.48 and -1250 into -1.25.
// Cycle and publication time are not set here; tests take them from the board after Publish.
ModuleStatus Answering() {
    ModuleStatus status;
    status.answering = true;
    status.snapshot.dcInput = true;
    status.snapshot.present = {true, false};
    status.snapshot.values[0].capacity = 87;
    status.snapshot.values[0].voltage = 12480;
    status.snapshot.values[0].current = -1250.0f;
    status.snapshot.values[0].temperature = 31.5f;
    // Set although the pack is charging, so that the metrics test can prove it is left out then.
    status.snapshot.values[0].remainingTime = 42;
    status.snapshot.charging = {true, false};
    status.lowThreshold = 20;
    status.firmware = "2.1";
    status.port = "COM3";
    return status;
}

// The export a reply names, made as the server makes it.
std::string ExportText(const WebReply& reply, const std::filesystem::path& database) {
    // The ASSERT macros return without a value and cannot be used in a function that returns a
    // string, so a failed check is followed by a return or break of its own.
    EXPECT_TRUE(reply.history);
    if (!reply.history) {
        return {};
    }
    auto stream =
        history::ExportStream::Open(database, *reply.history, history::HistoryStore::Mode::kServe);
    EXPECT_TRUE(stream) << stream.Error().Describe();
    std::string text;
    // An empty piece marks the end of the export. The condition only guards against a failed open;
    // the loop itself ends by the break.
    while (stream) {
        const auto piece = stream->Next();
        EXPECT_TRUE(piece);
        if (!piece || piece->empty()) {
            break;
        }
        text += *piece;
    }
    return text;
}

class WebRoutesTest : public testing::Test {
protected:
    // Sets the zone to UTC, on which the "+00:00" times expected below depend, then writes two
    // minutes and one event and publishes one status. The tests read the database through routes
    // and exports of their own, after the writing store has gone out of scope.
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        history::StoreError error;
        auto store =
            history::HistoryStore::Open(Database(), history::HistoryStore::Mode::kWrite, &error);
        ASSERT_TRUE(store) << error.text;
        // The two rows lie on either side of the default period of one day: `old` is two days back
        // and turns up only when asked for, `cut` is ten minutes back.
        history::MinuteRow old{.minute = kNow - 2 * 86400, .dcInput = true, .packs = {}, .era = 0};
        history::MinuteRow cut{.minute = kNow - 600, .dcInput = false, .packs = {}, .era = 0};
        cut.packs[0] = {.present = true,
                        .capacity = 80,
                        .capacityMin = 79,
                        .capacityMax = 81,
                        .voltage = 12400,
                        .voltageMin = 12390,
                        .voltageMax = 12410,
                        .current = -1200,
                        .temperature = 305,
                        .remaining = 40};
        // The event shares its minute with `cut`, the row without DC input. Its empty pack and its
        // mark of 1 come out in the CSV as an empty field and "warning".
        ASSERT_TRUE(store->Append({old, cut},
                                  {{.time = kNow - 600,
                                    .kind = "dc-off",
                                    .pack = "",
                                    .mark = 1,
                                    .text = "DC Input Off",
                                    .era = 0}},
                                  {}, &error))
            << error.text;
        m_board.Publish({.status = Answering()});
    }

    std::filesystem::path Database() const { return m_dir.Path() / "history.db"; }

    // Builds new routes for each request, so nothing carries over between two calls but the board
    // and the database. The empty host passes the host check, as a request without a Host header
    // does.
    WebReply Get(const std::string& path,
                 std::vector<std::pair<std::string, std::string>> query = {},
                 const std::string& accept = "") const {
        const WebRoutes routes(m_board, Database(), [] { return kNow; });
        return routes.Answer({.method = "GET",
                              .path = path,
                              .query = std::move(query),
                              .accept = accept,
                              .host = ""});
    }

    // The fixture is built anew for each test, so each has its own directory and database.
    test::TempDir m_dir;
    ReportBoard m_board;
};

// Paths must match exactly: a trailing slash or a step up with ".." is an unknown path, answered
// with 404 in plain text. The history paths give JSON when neither the query nor the Accept header
// asks for another form.
TEST_F(WebRoutesTest, EachPathHasItsTypeAndUnknownOnesAreNotFound) {
    const std::map<std::string, std::pair<int, std::string>> cases{
        {"/", {200, "text/html; charset=utf-8"}},
        {"/app.js", {200, "text/javascript; charset=utf-8"}},
        {"/style.css", {200, "text/css; charset=utf-8"}},
        {"/icon.svg", {200, "image/svg+xml"}},
        {"/api/status", {200, "application/json"}},
        {"/metrics", {200, "text/plain; version=0.0.4; charset=utf-8"}},
        {"/api/history", {200, "application/json"}},
        {"/api/events", {200, "application/json"}},
        {"/index.htm", {404, "text/plain; charset=utf-8"}},
        {"/../etc/passwd", {404, "text/plain; charset=utf-8"}},
        {"/api/status/", {404, "text/plain; charset=utf-8"}},
    };
    for (const auto& [path, expected] : cases) {
        const WebReply reply = Get(path);
        EXPECT_EQ(reply.status, expected.first) << path;
        EXPECT_EQ(reply.contentType, expected.second) << path;
    }
    // Ties the page to the table above: the script it loads must be one of the paths served.
    EXPECT_NE(Get("/").body.find("<script src=\"/app.js\""), std::string::npos);
}

TEST_F(WebRoutesTest, NothingButGetAndHeadIsTaken) {
    const WebRoutes routes(m_board, Database(), [] { return kNow; });
    for (const char* method : {"POST", "PUT", "DELETE", "PATCH", "OPTIONS"}) {
        const WebReply reply = routes.Answer(
            {.method = method, .path = "/api/status", .query = {}, .accept = "", .host = ""});
        EXPECT_EQ(reply.status, 405) << method;
        // An ASSERT, since the next line would read past the end of an empty list.
        ASSERT_EQ(reply.headers.size(), 1u);
        EXPECT_EQ(reply.headers[0], (std::pair<std::string, std::string>{"Allow", "GET, HEAD"}));
    }
    EXPECT_EQ(
        routes.Answer({.method = "HEAD", .path = "/metrics", .query = {}, .accept = "", .host = ""})
            .status,
        200);
}

// Follows the query from the route to the exported text. Each reply carries only the description
// of an export, which ExportText then runs on the same database, so both the parsing of the times
// and their effect on the rows are checked.
TEST_F(WebRoutesTest, HistoryAsKorvelStatusGivesItWithinTheTimesAsked) {
    WebReply day = Get("/api/history");  // the last day: the old minute is left out
    ASSERT_TRUE(day.history);
    // The web reply has to carry the row limit for served exports, so that one request cannot ask
    // for an unbounded answer.
    EXPECT_EQ(day.history->maxRows, history::ExportStream::kServedRows);
    const std::string json = ExportText(day, Database());
    EXPECT_EQ(json.find("2026-12-14"), std::string::npos) << json;
    EXPECT_NE(json.find("{\"time\":\"2026-12-16T13:55:00+00:00\",\"dc_input\":\"off\",\"a\":"
                        "{\"present\":true,\"capacity\":80"),
              std::string::npos)
        << json;

    // Three days reach back past the row that is two days old, so it must now appear.
    WebReply all = Get("/api/history", {{"since", "3d"}, {"format", "csv"}});
    EXPECT_EQ(all.contentType, "text/csv; charset=utf-8");
    const std::string csv = ExportText(all, Database());
    // rfind from position 0 matches only at the start, so the header line must come first.
    EXPECT_EQ(csv.rfind("time,dc_input,a_present", 0), 0u) << csv;
    EXPECT_NE(csv.find("2026-12-14T14:05:00+00:00,on"), std::string::npos) << csv;

    // Without a format parameter the Accept header decides; text/csv is named there ahead of the
    // low-rated wildcard.
    WebReply byHeader = Get("/api/events", {}, "text/csv, */*;q=0.1");
    EXPECT_EQ(byHeader.contentType, "text/csv; charset=utf-8");
    EXPECT_NE(ExportText(byHeader, Database()).find("dc-off,,warning,DC Input Off"),
              std::string::npos);

    // The only event is at 13:55, after this limit. A period without events must still give valid
    // JSON, an empty array.
    WebReply none = Get("/api/events", {{"until", "2026-12-16T13:00Z"}});
    EXPECT_EQ(ExportText(none, Database()), "[]\n");
}

TEST_F(WebRoutesTest, BadQueryValuesAreRefusedWithAReason) {
    const std::vector<std::pair<std::vector<std::pair<std::string, std::string>>, std::string>>
        cases{
            {{{"since", "yesterday"}}, "since: expected a time back from now"},
            {{{"until", std::string(5000, '9')}}, "until: expected a time back from now"},
            {{{"format", "xml"}}, "format: json or csv, not \"xml\""},
            {{{"limit", "10"}}, "unknown parameter \"limit\": since, until or format"},
            {{{"since", "bad\x01\n"}}, "not \"bad??\""},
        };
    for (const auto& [query, reason] : cases) {
        const WebReply reply = Get("/api/history", query);
        EXPECT_EQ(reply.status, 400) << reason;
        EXPECT_NE(reply.body.find(reason), std::string::npos) << reply.body;
        // Matters most for the value of 5000 digits, which would break this limit if it were
        // quoted in full.
        EXPECT_LT(reply.body.size(), 300u) << "a short text, not the value sent back whole";
    }
}

TEST_F(WebRoutesTest, AMonitorWithoutHistorySaysSo) {
    // An empty database path means that no history is kept. The path is known all the same, so the
    // 404 must give the reason instead of reading like an unknown address.
    const WebRoutes none(m_board, {}, [] { return kNow; });
    const WebReply off = none.Answer(
        {.method = "GET", .path = "/api/events", .query = {}, .accept = "", .host = ""});
    EXPECT_EQ(off.status, 404);
    EXPECT_EQ(off.body, "this monitor keeps no history (--history-days 0)\n");
}

// A request for a name the server does not answer to gets nothing of the module.
TEST(WebRoutesHosts, ARequestForAnotherHostGetsNothing) {
    // Nothing is published on this board: an accepted host gets a status even before the first
    // report, so the 200 depends on the host alone.
    ReportBoard board;
    const WebRoutes routes(
        board, {}, [] { return std::time_t{0}; }, AllowedHosts({"ups.example.org"}));
    // 421 is the HTTP status for a request sent to a server that does not answer for that host.
    // The listed name is accepted with a port after it, and an address without being listed.
    for (const auto& [host, status] : std::vector<std::pair<std::string, int>>{
             {"evil.example.com", 421}, {"ups.example.org:9750", 200}, {"127.0.0.1:9750", 200}}) {
        const WebReply reply = routes.Answer(
            {.method = "GET", .path = "/api/status", .query = {}, .accept = "", .host = host});
        EXPECT_EQ(reply.status, status) << host;
        // The status JSON opens with {"ups", which puts the quoted key at position 1; a refusal
        // must not contain it at all.
        EXPECT_EQ(reply.body.find("\"ups\""), status == 200 ? 1u : std::string::npos) << host;
    }
}

// Publishes an answering module, then a silent one, on the same board, since the second report has
// to keep what was known from the first.
TEST(StatusJsonTest, TheTableWithWhetherTheModuleAnswersAndTheDataIsFresh) {
    ReportBoard board;
    board.Publish({.status = Answering()});
    // A copy, because the second Publish replaces the latest report while the end of the test
    // still needs the first one's publication time.
    const ModuleStatus status = board.Latest()->status;
    // The caller passes the time in, so an age of 2 seconds is checked without waiting.
    const std::string json = StatusJson::Of(status, status.publishedAt + 2);
    EXPECT_NE(json.find("\"answering\":true,\"unreachable\":\"\",\"configuration\":\"\","
                        "\"stale\":false,"
                        "\"age_seconds\":2,\"cycle\":1,"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"battery.pack.a.charge\":\"87\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"ups.status\":\"OL CHRG\""), std::string::npos) << json;
    EXPECT_EQ(json.find("battery.pack.b.charge"), std::string::npos) << "pack B is not there";

    // One second past the limit is stale. A status that was never published is stale too, whatever
    // the time.
    EXPECT_TRUE(StatusJson::Stale(status, status.publishedAt + StatusJson::kStaleAfter + 1));
    EXPECT_TRUE(StatusJson::Stale(ModuleStatus{}, status.publishedAt)) << "nothing published";

    // Both texts contain double quotes, which must arrive escaped or the JSON would end its
    // strings early.
    ModuleStatus silent = Answering();
    silent.answering = false;
    silent.unreachable = "no answer on COM3 \"since\" 10 s";
    silent.configuration = "not reloaded: /etc/k.conf:2: unknown key \"x\"";
    board.Publish({.status = silent});
    const std::string lost =
        StatusJson::Of(board.Latest()->status, board.Latest()->status.publishedAt);
    EXPECT_NE(lost.find("\"answering\":false,\"unreachable\":\"no answer on COM3 \\\"since\\\" "
                        "10 s\",\"configuration\":\"not reloaded: /etc/k.conf:2: unknown key "
                        "\\\"x\\\"\""),
              std::string::npos)
        << lost;
    // The cycle count goes on to 2 while last_answered stays at the time of the first report, when
    // the module last spoke.
    EXPECT_NE(lost.find("\"cycle\":2,\"last_answered\":\"" +
                        history::TimeSpec::Iso(status.publishedAt) + "\""),
              std::string::npos)
        << "the last answer is kept while the module is silent: " << lost;
}

// Takes the metrics through three reports on one board: on DC input and charging, silent, and on
// battery. A value that is unknown or has no meaning in a state must be missing altogether, since
// a scraper would take a 0 for a measurement.
TEST(MetricsTextTest, OneFamilyPerValueAndNothingUnknownGivenAsZero) {
    ReportBoard board;
    board.Publish({.status = Answering()});
    const std::string text = MetricsText::Of(board.Latest()->status);
    // The newline at the end of an expected text makes the whole number count: 12.48 would not
    // match 12.485. The first one ends with "#", the start of the next family, which proves that
    // pack A's sample is the only one in its family.
    for (const char* line : {
             "# TYPE korvel_battery_charge_ratio gauge\n"
             "korvel_battery_charge_ratio{pack=\"a\"} 0.87\n#",
             "korvel_battery_voltage_volts{pack=\"a\"} 12.48\n",
             "korvel_battery_current_amperes{pack=\"a\"} -1.25\n",
             "korvel_battery_temperature_celsius{pack=\"a\"} 31.5\n",
             "korvel_battery_charging{pack=\"a\"} 1\n",
             "korvel_battery_present{pack=\"b\"} 0\n",
             "korvel_dc_input 1\n",
             "korvel_module_answering 1\n",
             "korvel_low_capacity_threshold_ratio 0.2\n",
             "# TYPE korvel_monitor_cycles_total counter\nkorvel_monitor_cycles_total 1\n",
             "korvel_monitor_info{version=\"" KORVEL_VERSION
             "\",firmware=\"2.1\",port=\"COM3\"} 1\n",
         }) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\nin\n" << text;
    }
    // An absent pack has its presence reported as 0 and gives no charge sample at all.
    EXPECT_EQ(text.find("korvel_battery_charge_ratio{pack=\"b\"}"), std::string::npos);
    EXPECT_EQ(text.find("korvel_battery_runtime_seconds{"), std::string::npos)
        << "a charging pack has no run time, not a run time of 0";
    EXPECT_EQ(text.find("korvel_runtime_seconds"), std::string::npos);
    EXPECT_EQ(text.find("korvel_load_watts"), std::string::npos) << "on DC input";

    EXPECT_NE(text.find("korvel_last_good_poll_timestamp_seconds " +
                        std::to_string(board.Latest()->status.lastAnswered) + "\n"),
              std::string::npos);

    // With a silent module the values read from it disappear, though the status still carries
    // them, while the monitor's own cycle count goes on to 2.
    ModuleStatus silent = Answering();
    silent.answering = false;
    board.Publish({.status = silent});
    const std::string lost = MetricsText::Of(board.Latest()->status);
    EXPECT_NE(lost.find("korvel_module_answering 0\n"), std::string::npos);
    // Searching for the bare name also catches a TYPE line, so the whole family must be gone.
    EXPECT_EQ(lost.find("korvel_dc_input"), std::string::npos);
    EXPECT_EQ(lost.find("korvel_battery_charge_ratio"), std::string::npos);
    EXPECT_NE(lost.find("korvel_monitor_cycles_total 2\n"), std::string::npos);

    // The module's own values are samples without a label.
    ModuleStatus cut = Answering();
    // Run time and load are expected only in this state, with DC input off and neither pack
    // charging.
    cut.snapshot.dcInput = false;
    cut.snapshot.charging = {false, false};
    cut.gauge.runtimeS = 2200;
    cut.gauge.loadW = 40.4;
    // Milliampere-hours become coulombs by a factor of 3.6: 2480 * 3.6 = 8928. The health of 95.4
    // per cent becomes the ratio 0.954.
    cut.gauge.packs[0].fullChargeMah = 2480;
    cut.gauge.packs[0].health = 95.4;
    board.Publish({.status = cut});
    const std::string onBattery = MetricsText::Of(board.Latest()->status);
    for (const char* line :
         {"# TYPE korvel_runtime_seconds gauge\nkorvel_runtime_seconds 2200\n",
          "korvel_load_watts 40.4\n", "korvel_battery_full_charge_coulombs{pack=\"a\"} 8928\n",
          "korvel_battery_health_ratio{pack=\"a\"} 0.954\n"}) {
        EXPECT_NE(onBattery.find(line), std::string::npos) << line << "\nin\n" << onBattery;
    }
}

}  // namespace
}  // namespace korvel::web
