// The web server on the loopback with short limits: kept-alive connections, and clients that
// misbehave (a crowd of idle connections, a trickled request, a huge request line, a body
// nothing takes) bounded while the others are served; a port taken at the start, listened
// on once it is free.

#include "web/web_server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "history/history_store.h"
#include "platform/unique_fd.h"
#include "tests/support/free_port.h"
#include "tests/support/http_client.h"
#include "tests/support/loop_thread.h"
#include "tests/support/temp_dir.h"

namespace korvel::web {
namespace {

using namespace std::chrono_literals;

class WebServerTest : public testing::Test {
protected:
    void SetUp() override {
        ModuleStatus status;
        status.answering = true;
        status.snapshot.present = {true, true};
        status.snapshot.values[0].capacity = 64;
        m_board.Publish({.status = status});
    }

    // A server on a free loopback port; its port.
    int Start(WebServer::Limits limits = {.request = 1s, .retry = 200ms},
              std::filesystem::path history = {}) {
        m_loop.reset();
        m_server = std::make_unique<WebServer>(
            WebRoutes(m_board, std::move(history), [] { return std::time(nullptr); }),
            [this](const std::string& line) {
                std::lock_guard lock(m_mutex);
                m_notes.push_back(line);
            },
            limits);
        EXPECT_TRUE(m_server->Start({"127.0.0.1:0"}).empty());
        m_loop =
            std::make_unique<test::LoopThread>(std::initializer_list<LoopSource*>{m_server.get()});
        return m_server->Ports().at(0);
    }

    // Whether a new client gets /api/status answered, trying again for up to `within`.
    static bool Served(int port, std::chrono::milliseconds within = 5s) {
        const auto end = std::chrono::steady_clock::now() + within;
        // The body runs at least once, and a try under way is not cut short: reading may take up
        // to 1 s of its own, so a call can last longer than `within`. Each turn makes a new
        // client, as a connection that failed cannot be used again.
        do {
            test::HttpClient client(port);
            if (client.Get("/api/status")) {
                if (const auto response = client.Read(1000); response && response->status == 200) {
                    return true;
                }
            }
            std::this_thread::sleep_for(50ms);
        } while (std::chrono::steady_clock::now() < end);
        return false;
    }

    std::vector<std::string> Notes() {
        std::lock_guard lock(m_mutex);
        return m_notes;
    }

    // Members are destroyed in reverse order, so m_notes and m_mutex would go before m_loop.
    // Ending the loop here keeps its thread from noting a line into members already gone.
    void TearDown() override { m_loop.reset(); }

    test::TempDir m_dir;
    ReportBoard m_board;
    std::unique_ptr<WebServer> m_server;
    std::unique_ptr<test::LoopThread> m_loop;  // goes before the server it serves
    std::mutex m_mutex;
    std::vector<std::string> m_notes;
};

TEST_F(WebServerTest, OneConnectionCarriesManyRequestsAndHeadHasNoBody) {
    const int port = Start();
    test::HttpClient client(port);
    ASSERT_TRUE(client.Connected());
    for (const char* path : {"/api/status", "/metrics", "/", "/nothing"}) {
        ASSERT_TRUE(client.Get(path)) << path;
        const auto response = client.Read();
        ASSERT_TRUE(response) << path;
        EXPECT_EQ(response->status, std::string(path) == "/nothing" ? 404 : 200) << path;
        // HTTP/1.1 keeps a connection open unless a Connection header says otherwise, so its
        // absence, after the 404 too, is what lets the next request use the same client.
        EXPECT_EQ(response->headers.count("connection"), 0u) << "kept alive after " << path;
    }
    ASSERT_TRUE(client.Get("/metrics", "HEAD"));
    const auto head = client.Read(5000, true);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    // A HEAD's Content-Length is that of the body a GET would have brought, so it is not 0 though
    // no body follows.
    EXPECT_NE(head->headers.at("content-length"), "0");
    // Asked on the same connection on purpose: had the HEAD been sent a body, its bytes would be
    // read as the start of this answer.
    ASSERT_TRUE(client.Get("/api/status"));
    const auto after = client.Read();
    ASSERT_TRUE(after) << "no body came after the HEAD's headers";
    EXPECT_NE(after->body.find("\"battery.pack.a.charge\":\"64\""), std::string::npos);
}

TEST_F(WebServerTest, AHugeRequestOrABodyNothingTakesIsRefusedAndClosed) {
    const int port = Start();
    test::HttpClient huge(port);
    huge.Send("GET /" + std::string(1 << 20, 'a') + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    const auto refused = huge.Read();
    if (refused) {
        EXPECT_GE(refused->status, 400);
        EXPECT_LT(refused->status, 500);
    }
    EXPECT_TRUE(huge.ClosedWithin(3000));

    test::HttpClient post(port);
    post.Send("POST /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000000\r\n\r\nabc");
    const auto denied = post.Read();
    ASSERT_TRUE(denied);
    EXPECT_EQ(denied->status, 405);
    EXPECT_TRUE(post.ClosedWithin(3000)) << "the body is not waited for";
    EXPECT_TRUE(Served(port, 1s));
}

TEST_F(WebServerTest, ATrickledRequestIsClosedAtTheLimitWhileOthersAreServed) {
    const int port = Start();
    test::HttpClient slow(port);
    const std::string request = "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: yyyyyyyy";
    const auto start = std::chrono::steady_clock::now();
    bool closed = false;
    for (const char c : request) {
        if (!slow.Send(std::string(1, c))) {
            closed = true;
            break;
        }
        EXPECT_TRUE(Served(port, 1s)) << "the others are served meanwhile";
        if (slow.ClosedWithin(100)) {
            closed = true;
            break;
        }
    }
    EXPECT_TRUE(closed || slow.ClosedWithin(2000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

// A crowd of connections that send nothing: each newcomer beyond the bound takes the place
// of the one idle longest, so a client with a request is served at once, and every idle one
// is closed by the time a request may take.
TEST_F(WebServerTest, AHundredIdleConnectionsAreBoundedAndDoNotLockOthersOut) {
    // The 2 s limit is far longer than the 300 ms pause below, so connections found closed after
    // the pause were closed to make room, not for being late.
    const int port = Start({.request = 2s, .retry = 200ms});
    std::vector<std::unique_ptr<test::HttpClient>> crowd;
    for (int i = 0; i < 100; ++i) {
        crowd.push_back(std::make_unique<test::HttpClient>(port));
    }
    std::this_thread::sleep_for(300ms);
    int closedAtOnce = 0;
    for (auto& idle : crowd) {
        closedAtOnce += idle->ClosedWithin(0) ? 1 : 0;
    }
    EXPECT_EQ(closedAtOnce, 100 - static_cast<int>(WebServer::kMaxConnections))
        << "the oldest made way for the newest";
    // Idle connections get the same time from their start, so the earliest deadline, the one
    // MakeRoom picks, belongs to the connection that came first.
    EXPECT_TRUE(crowd.front()->ClosedWithin(0)) << "the first came first and went first";
    EXPECT_FALSE(crowd.back()->ClosedWithin(0));
    EXPECT_TRUE(Served(port, 500ms)) << "a client with a request does not wait for the crowd";
    int closedLater = 0;
    for (auto& idle : crowd) {
        // Waiting 3 s outlasts the 2 s limit. Those closed earlier count again here, hence 100 and
        // not just the remainder.
        closedLater += idle->ClosedWithin(3000) ? 1 : 0;
    }
    EXPECT_EQ(closedLater, 100);
}

// A reloaded configuration moves the page: started again on the loop's thread, the server
// serves the new address, no longer the old one, and a client of the old one is served on.
TEST_F(WebServerTest, StartedAgainItServesTheNewAddressesOnly) {
    const int first = Start();
    test::HttpClient kept(first);
    ASSERT_TRUE(kept.Get("/api/status"));
    ASSERT_TRUE(kept.Read(1000));
    const int second = test::FreePort();
    std::promise<std::vector<std::string>> started;
    m_loop->Loop().Post(
        [&] { started.set_value(m_server->Start({"127.0.0.1:" + std::to_string(second)})); });
    EXPECT_EQ(started.get_future().get(), std::vector<std::string>{});
    EXPECT_TRUE(Served(second));
    EXPECT_FALSE(Served(first, 200ms));
    ASSERT_TRUE(kept.Get("/api/status"));
    const auto again = kept.Read(1000);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200);
}

// Each history export is held whole until its reader has it: slow readers of a large
// history are bounded to a few at once, the next told to come back, and the status is
// served all the while.
TEST_F(WebServerTest, SlowReadersOfTheHistoryAreBoundedAndTheStatusIsServed) {
    const auto file = m_dir.Path() / "history.db";
    {
        history::StoreError error;
        auto store = history::HistoryStore::Open(file, history::HistoryStore::Mode::kWrite, &error);
        ASSERT_TRUE(store.has_value()) << error.text;
        std::vector<history::StoredEvent> events;
        for (int i = 0; i < 60000; ++i) {
            events.push_back(
                {.time = 1800000000 + i,
                 .kind = "dc-off",
                 .text = "DC Input Off, a line long enough to weigh " + std::to_string(i)});
        }
        ASSERT_TRUE(store->Append({}, events, {}, &error)) << error.text;
    }
    m_loop.reset();
    m_server = std::make_unique<WebServer>(
        WebRoutes(m_board, file, [] { return std::time_t{1800100000}; }), [](const std::string&) {},
        WebServer::Limits{.request = 10s, .retry = 200ms});
    ASSERT_TRUE(m_server->Start({"127.0.0.1:0"}).empty());
    m_loop = std::make_unique<test::LoopThread>(std::initializer_list<LoopSource*>{m_server.get()});
    const int port = m_server->Ports().at(0);

    std::vector<UniqueFd> slow;
    for (std::size_t i = 0; i < WebServer::kMaxExports; ++i) {
        UniqueFd fd = test::ConnectToLoopback(port, 4096);
        ASSERT_TRUE(fd);
        const std::string request = "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        ASSERT_EQ(::send(fd.Get(), request.data(), request.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(request.size()));
        slow.push_back(std::move(fd));
    }
    // Both exports built (a slow build under the sanitizers) and stuck in their sockets.
    for (const UniqueFd& fd : slow) {
        char byte = 0;
        for (int i = 0; i < 600 && ::recv(fd.Get(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0; ++i) {
            std::this_thread::sleep_for(50ms);
        }
        ASSERT_EQ(::recv(fd.Get(), &byte, 1, MSG_PEEK | MSG_DONTWAIT), 1);
    }
    test::HttpClient third(port);
    ASSERT_TRUE(third.Get("/api/events"));
    const auto refused = third.Read(30000);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 503);
    EXPECT_TRUE(Served(port, 5s)) << "the status is served beside the exports";

    slow.clear();  // the readers go: their places are free again
    std::this_thread::sleep_for(500ms);
    test::HttpClient later(port);
    ASSERT_TRUE(later.Get("/api/events"));
    const auto served = later.Read(60000);
    ASSERT_TRUE(served) << "the export comes whole, its last chunk and all";
    EXPECT_EQ(served->status, 200);
    EXPECT_EQ(served->headers.at("transfer-encoding"), "chunked");
    EXPECT_EQ(served->body.rfind("[\n{\"time\":", 0), 0u);
    EXPECT_EQ(served->body.substr(served->body.size() - 4), "}\n]\n");
    std::size_t rows = 0;
    for (std::size_t at = 0; (at = served->body.find("\"dc-off\"", at)) != std::string::npos;
         ++at) {
        ++rows;
    }
    EXPECT_EQ(rows, 60000u) << "every row once, page after page";
}

// The database is read on the export's own thread: one that cannot be read is said so, and
// the status is served all the while.
TEST_F(WebServerTest, AHistoryThatCannotBeReadIsUnavailable) {
    const int port = Start({.request = 1s, .retry = 200ms}, m_dir.Path() / "none.db");
    for (int round = 0; round < 3; ++round) {  // its place is given back each time
        test::HttpClient client(port);
        ASSERT_TRUE(client.Get("/api/history"));
        const auto response = client.Read(10000);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, 503);
        EXPECT_EQ(response->body.rfind("cannot read the history: ", 0), 0u) << response->body;
    }
    EXPECT_TRUE(Served(port));
}

TEST_F(WebServerTest, APortTakenAtTheStartIsListenedOnOnceFree) {
    int port = 0;
    UniqueFd holder = test::ListenOnLoopback(0, &port);
    ASSERT_TRUE(holder);
    // Built here and not by Start(), which expects the address to open without a problem.
    m_server = std::make_unique<WebServer>(
        WebRoutes(m_board, {}, [] { return std::time(nullptr); }),
        [this](const std::string& line) {
            std::lock_guard lock(m_mutex);
            m_notes.push_back(line);
        },
        WebServer::Limits{.request = 1s, .retry = 200ms});
    // The second address lacks its closing bracket. Each address reports its own problem, in the
    // order given, and the malformed one does not keep the first from being tried again.
    const auto problems = m_server->Start({"127.0.0.1:" + std::to_string(port), "[::1"});
    ASSERT_EQ(problems.size(), 2u);
    EXPECT_EQ(problems[0], "--http-listen 127.0.0.1:" + std::to_string(port) +
                               ": 127.0.0.1: " + "Address already in use; tried again every 0 s");
    EXPECT_EQ(problems[1], "--http-listen [::1: expected ADDRESS[:PORT] or [IPV6]:PORT");
    m_loop = std::make_unique<test::LoopThread>(std::initializer_list<LoopSource*>{m_server.get()});
    // The loop already runs, and the retries are made from its turns, so freeing the port is all
    // that is needed for the server to take it.
    holder.Reset();
    EXPECT_TRUE(Served(port, 5s));
    const auto notes = Notes();
    EXPECT_NE(std::find(notes.begin(), notes.end(),
                        "web server: listening on 127.0.0.1:" + std::to_string(port) + " now"),
              notes.end());
}

}  // namespace
}  // namespace korvel::web
