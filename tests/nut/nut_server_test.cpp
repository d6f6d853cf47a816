// The network server on loopback sockets: the bounds on clients, lines and unread replies,
// idle and hostile clients, listen addresses that come and go, and the count of logged-in
// clients the power-off waits on.

#include "nut/nut_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/unique_fd.h"
#include "tests/support/free_port.h"
#include "tests/support/line_client.h"
#include "tests/support/loop_thread.h"

namespace korvel::nut {
namespace {

using Steady = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Waits up to five seconds for `done`.
template <typename Done>
bool Eventually(Done done) {
    const auto deadline = Steady::now() + std::chrono::seconds(5);
    while (!done() && Steady::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(5));
    }
    return done();
}

class NutServerTest : public testing::Test {
protected:
    void SetUp() override {
        ModuleStatus status;
        status.answering = true;
        status.snapshot.dcInput = true;
        status.snapshot.present = {true, true};
        m_board.Publish({.status = status});
        Restart(NutServer::Limits{});
    }

    void Restart(NutServer::Limits limits) {
        m_loop.reset();
        m_server.reset();
        m_server = std::make_unique<NutServer>(
            m_board, *NutUsers::Parse("[mon]\npassword = pw\nupsmon secondary\n"), nullptr,
            [this](const std::string& t) {
                std::lock_guard lock(m_notesMutex);
                m_notes.push_back(t);
            },
            limits);
        ASSERT_EQ(m_server->Start({"127.0.0.1:0"}), std::vector<std::string>{});
        m_port = m_server->Ports().at(0);
        m_loop =
            std::make_unique<test::LoopThread>(std::initializer_list<LoopSource*>{m_server.get()});
    }

    void TearDown() override { m_loop.reset(); }

    std::vector<std::string> Notes() {
        std::lock_guard lock(m_notesMutex);
        return m_notes;
    }

    static void LogIn(test::LineClient& c) {
        ASSERT_EQ(c.Ask("USERNAME mon"), "OK");
        ASSERT_EQ(c.Ask("PASSWORD pw"), "OK");
        ASSERT_EQ(c.Ask("LOGIN korvel"), "OK");
    }

    // Waits until the server counts `n` logged-in clients.
    bool LoginsBecome(int n) {
        return Eventually([&] { return m_server->LoggedInClients() == n; });
    }

    ReportBoard m_board;
    std::mutex m_notesMutex;
    std::vector<std::string> m_notes;
    std::unique_ptr<NutServer> m_server;
    std::unique_ptr<test::LoopThread> m_loop;  // goes before the server it serves
    int m_port = 0;
};

TEST_F(NutServerTest, AnswersOnThePortItWasGiven) {
    EXPECT_NE(m_port, 0);
    test::LineClient c(m_port);
    ASSERT_TRUE(c.Connected());
    EXPECT_EQ(c.Ask("GET VAR korvel ups.status"), "VAR korvel ups.status \"OL\"");
}

TEST_F(NutServerTest, OverLongLineGetsAnErrorAndTheConnectionEndsWhileOthersAreServed) {
    test::LineClient other(m_port);
    test::LineClient c(m_port);
    ASSERT_TRUE(
        c.Send("GET VAR korvel ups.status\n" + std::string(NutServer::kMaxLine + 1, 'A') + "\n"));
    EXPECT_EQ(c.ReadLine(), "VAR korvel ups.status \"OL\"") << "the line before is answered";
    EXPECT_EQ(c.ReadLine(), "ERR TOO-LONG");
    EXPECT_EQ(c.ReadLine(), "<closed>");
    EXPECT_EQ(other.Ask("NETVER"), "1.3");
}

TEST_F(NutServerTest, LineThatNeverEndsIsCutOffAtTheBound) {
    test::LineClient c(m_port);
    ASSERT_TRUE(c.Send(std::string(4 * NutServer::kMaxLine, 'x')));
    EXPECT_EQ(c.ReadLine(), "ERR TOO-LONG");
    EXPECT_EQ(c.ReadLine(), "<closed>");
}

TEST_F(NutServerTest, BinaryBytesGetTheProtocolsErrorAndTheConnectionStays) {
    test::LineClient c(m_port);
    EXPECT_EQ(c.Ask(std::string("\x00\x01\xfe\xff", 4)), "ERR UNKNOWN-COMMAND");
    EXPECT_EQ(c.Ask("NETVER"), "1.3");
}

// A pipelined burst whose replies pass the bound before any is written: every reply comes,
// in order, as the client reads them.
TEST_F(NutServerTest, PipelinedBurstIsAnsweredInFull) {
    test::LineClient c(m_port);
    std::string burst;
    constexpr int kRequests = 43;
    for (int i = 0; i < kRequests; ++i) {
        burst += "LIST VAR korvel\n";
    }
    ASSERT_TRUE(c.Send(burst + "NETVER\n"));
    int lists = 0;
    std::string line;
    while ((line = c.ReadLine()) != "1.3" && !line.empty() && line != "<closed>") {
        lists += line == "END LIST VAR korvel" ? 1 : 0;
    }
    EXPECT_EQ(lists, kRequests);
    EXPECT_EQ(line, "1.3");
}

TEST_F(NutServerTest, HalfClosedClientGetsItsAnswersBeforeTheClose) {
    test::LineClient c(m_port);
    ASSERT_TRUE(c.Send("NETVER\nGET VAR korvel ups.status\nGET VAR korvel"));
    c.CloseWrite();
    EXPECT_EQ(c.ReadLine(), "1.3");
    EXPECT_EQ(c.ReadLine(), "VAR korvel ups.status \"OL\"");
    EXPECT_EQ(c.ReadLine(), "<closed>") << "an unended last line is not a request";
}

TEST_F(NutServerTest, ClientThatNeverReadsIsDroppedAndOthersAreServed) {
    Restart(
        {.idle = milliseconds(300), .retry = std::chrono::minutes(1), .rest = milliseconds(100)});
    test::LineClient reader(m_port);
    LogIn(reader);  // not closed for its own silence while the test waits
    test::LineClient deaf(m_port);
    std::string burst;
    for (int i = 0; i < 200; ++i) {
        burst += "LIST VAR korvel\n";
    }
    // Requests keep coming while no reply is read: once the replies pile up, the server
    // stops reading, and drops the client when nothing moves for the idle time.
    std::thread ask([&] {
        for (int round = 0; round < 2000 && deaf.Send(burst); ++round) {
        }
    });
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(reader.Ask("NETVER"), "1.3");
    }
    ask.join();  // ends when the send fails
    EXPECT_EQ(reader.Ask("NETVER"), "1.3");
}

TEST_F(NutServerTest, IdleClientsThatHaveNotLoggedInAreClosedLoggedInOnesStay) {
    Restart(
        {.idle = milliseconds(200), .retry = std::chrono::minutes(1), .rest = milliseconds(100)});
    test::LineClient anonymous(m_port);
    test::LineClient monitor(m_port);
    LogIn(monitor);
    EXPECT_EQ(anonymous.ReadLine(), "<closed>");
    EXPECT_EQ(monitor.Ask("GET VAR korvel ups.status"), "VAR korvel ups.status \"OL\"");
}

// Seventy idle connections opened before an upsmon reconnects: newcomers take the places of
// the quietest anonymous ones, so the upsmon gets in, logs in and is answered.
TEST_F(NutServerTest, IdleConnectionsNeverLockALoginOut) {
    std::vector<std::unique_ptr<test::LineClient>> idle;
    for (int i = 0; i < 70; ++i) {
        idle.push_back(std::make_unique<test::LineClient>(m_port));
        ASSERT_TRUE(idle.back()->Connected());
    }
    test::LineClient monitor(m_port);
    LogIn(monitor);
    EXPECT_EQ(monitor.Ask("GET VAR korvel ups.status"), "VAR korvel ups.status \"OL\"");
    EXPECT_EQ(idle.front()->ReadLine(), "<closed>") << "the oldest made way";
    EXPECT_EQ(idle.back()->Ask("NETVER"), "1.3");
}

// Every place held by a client that sends and never reads, its replies piling up unsent: a
// newcomer still gets in, in the place of the one idle longest.
TEST_F(NutServerTest, ClientsThatNeverReadMakeWayForANewcomer) {
    std::string requests;
    while (requests.size() < 512 * 1024) {
        requests += "GET VAR korvel ups.status\n";
    }
    std::vector<UniqueFd> flooders;
    for (std::size_t i = 0; i < NutServer::kMaxClients; ++i) {
        // The kernel holds little of the replies on this side.
        UniqueFd fd = test::ConnectToLoopback(m_port, 4096);
        ASSERT_TRUE(fd);
        [[maybe_unused]] const ssize_t sent =
            ::send(fd.Get(), requests.data(), requests.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        flooders.push_back(std::move(fd));
    }
    // The server answers what it reads until each one's replies wait unsent.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    test::LineClient late(m_port);
    ASSERT_TRUE(late.Connected());
    EXPECT_EQ(late.Ask("NETVER"), "1.3") << "a place was made";
}

// A crowd guessing passwords holds every place but one, each guess read after a client that
// has not asked yet came in: the next newcomer takes a guesser's place, not the quiet
// client's, however recently the guessers were heard from.
TEST_F(NutServerTest, ClientsGuessingPasswordsMakeWayBeforeAQuietNewcomer) {
    test::LineClient quiet(m_port);
    ASSERT_TRUE(quiet.Connected());
    std::this_thread::sleep_for(milliseconds(50));
    std::vector<std::unique_ptr<test::LineClient>> guessers;
    for (std::size_t i = 1; i < NutServer::kMaxClients; ++i) {
        guessers.push_back(std::make_unique<test::LineClient>(m_port));
        ASSERT_TRUE(guessers.back()->Send("USERNAME mon\nPASSWORD wrong\nLOGIN korvel\n"));
    }
    ASSERT_EQ(guessers.front()->ReadLine(), "OK");
    std::this_thread::sleep_for(milliseconds(200));  // every guess read
    test::LineClient late(m_port);
    EXPECT_EQ(late.Ask("NETVER"), "1.3");
    EXPECT_EQ(quiet.Ask("NETVER"), "1.3") << "the quiet client kept its place";
}

// With every place held by a logged-in client, a newcomer is refused, and none of them is
// closed for it.
TEST_F(NutServerTest, LoggedInClientsKeepTheirPlaces) {
    std::vector<std::unique_ptr<test::LineClient>> monitors;
    for (std::size_t i = 0; i < NutServer::kMaxClients; ++i) {
        monitors.push_back(std::make_unique<test::LineClient>(m_port));
        LogIn(*monitors.back());
    }
    test::LineClient late(m_port);
    EXPECT_EQ(late.ReadLine(), "ERR ACCESS-DENIED");
    EXPECT_EQ(late.ReadLine(), "<closed>");
    for (auto& m : monitors) {
        EXPECT_EQ(m->Ask("NETVER"), "1.3");
    }
}

TEST_F(NutServerTest, LoginsAreCountedAtEveryRequest) {
    auto first = std::make_unique<test::LineClient>(m_port);
    test::LineClient second(m_port);
    LogIn(*first);
    // The login and the count in one packet: the count includes the login just made.
    ASSERT_TRUE(second.Send("USERNAME mon\nPASSWORD pw\nLOGIN korvel\nGET NUMLOGINS korvel\n"));
    for (const char* reply : {"OK", "OK", "OK", "NUMLOGINS korvel 2"}) {
        EXPECT_EQ(second.ReadLine(), reply);
    }
    EXPECT_EQ(m_server->LoggedInClients(), 2);
    EXPECT_EQ(second.Ask("LOGOUT"), "OK Goodbye");
    EXPECT_TRUE(LoginsBecome(1));
    first.reset();  // gone without a word
    EXPECT_TRUE(LoginsBecome(0));
}

// Guesses from one address: the first few answered at once, the next one held until a
// second after the last; the first said in the log, the rest counted into the next line a
// minute on.
TEST_F(NutServerTest, WrongPasswordsAreLoggedOnceAMinuteAndSlowed) {
    test::LineClient guesser(m_port);
    std::string guesses = "USERNAME mon\nPASSWORD guess\n";
    for (int i = 0; i <= LoginThrottle::kFreeFailures; ++i) {
        guesses += "LOGIN korvel\n";
    }
    ASSERT_TRUE(guesser.Send(guesses + "NETVER\n"));
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(guesser.ReadLine(), "OK");
    }
    for (int i = 0; i < LoginThrottle::kFreeFailures; ++i) {
        EXPECT_EQ(guesser.ReadLine(), "ERR ACCESS-DENIED");
    }
    EXPECT_EQ(guesser.ReadLine(200), "") << "the next guess waits";
    EXPECT_EQ(guesser.ReadLine(), "ERR ACCESS-DENIED");
    EXPECT_EQ(guesser.ReadLine(), "1.3");
    std::vector<std::string> said = Notes();
    std::erase_if(said,
                  [](const std::string& n) { return n.find("wrong name") == std::string::npos; });
    EXPECT_EQ(said, (std::vector<std::string>{
                        "NUT server: wrong name or password from 127.0.0.1, answered ERR "
                        "ACCESS-DENIED"}));
}

// A client still connected whose login was refused is named, with the answer, for the
// power-off's count of the clients; it is no longer once it logs in or goes.
TEST_F(NutServerTest, ClientsRefusedALoginAreNamedWhileConnected) {
    auto refused = std::make_unique<test::LineClient>(m_port);
    ASSERT_TRUE(refused->Send("USERNAME mon\nPASSWORD guess\nLOGIN korvel\n"));
    for (const char* answer : {"OK", "OK", "ERR ACCESS-DENIED"}) {
        EXPECT_EQ(refused->ReadLine(), answer);
    }
    EXPECT_EQ(m_server->RefusedClients(),
              std::vector<std::string>{"127.0.0.1 (ERR ACCESS-DENIED)"});
    EXPECT_EQ(m_server->LoggedInClients(), 0);
    refused.reset();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!m_server->RefusedClients().empty() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(m_server->RefusedClients().empty()) << "gone with its connection";
}

TEST_F(NutServerTest, ForcedShutdownShowsInEveryClientsStatus) {
    test::LineClient c(m_port);
    EXPECT_EQ(c.Ask("GET VAR korvel ups.status"), "VAR korvel ups.status \"OL\"");
    m_server->RaiseForcedShutdown();
    EXPECT_EQ(c.Ask("GET VAR korvel ups.status"), "VAR korvel ups.status \"OL FSD\"");
}

// Out of descriptors: the connection waiting to be taken is closed at once, the clients in
// are still served, and the server says so rather than spinning on a readable listener.
// The test lowers its own process's limit for a moment, to the descriptors open now.
TEST_F(NutServerTest, WithoutFreeDescriptorsNewcomersAreClosedAndOthersServed) {
    test::LineClient first(m_port);
    ASSERT_EQ(first.Ask("NETVER"), "1.3");
    const UniqueFd waiting(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(waiting);
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    rlimit none = before;
    none.rlim_cur = static_cast<rlim_t>(::dup(0));  // the lowest descriptor free
    ::close(static_cast<int>(none.rlim_cur));
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(m_port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(waiting.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    pollfd closed{.fd = waiting.Get(), .events = POLLIN, .revents = 0};
    const bool answered = ::poll(&closed, 1, 5000) == 1;
    char byte = 0;
    const ssize_t got = answered ? ::recv(waiting.Get(), &byte, 1, 0) : -1;
    const std::string stillServed = first.Ask("NETVER");
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
    EXPECT_TRUE(connected);
    EXPECT_EQ(got, 0) << "closed at once";
    EXPECT_EQ(stillServed, "1.3");
    const auto notes = Notes();
    EXPECT_TRUE(std::any_of(notes.begin(), notes.end(), [](const std::string& n) {
        return n.find("new connections are closed at once") != std::string::npos;
    }));
}

TEST(NutServerAddresses, BadAddressesAreRefusedAndIpv6Listens) {
    ReportBoard board;
    for (const char* bad : {"[::1", "[::1]x", "127.0.0.1:", "256.1.1.1:0", "127.0.0.1:notaport"}) {
        NutServer server(board, std::nullopt, nullptr, [](const std::string&) {});
        const auto problems = server.Start({bad});
        ASSERT_EQ(problems.size(), 1u) << bad;
        EXPECT_NE(problems[0].find(bad), std::string::npos) << problems[0];
    }
    NutServer server(board, std::nullopt, nullptr, [](const std::string&) {});
    if (const auto problems = server.Start({"[::1]:0"}); !problems.empty()) {
        GTEST_SKIP() << "no IPv6 loopback here: " << problems[0];
    }
    const test::LoopThread loop{&server};
    test::LineClient c(server.Ports().at(0), AF_INET6);
    ASSERT_TRUE(c.Connected());
    EXPECT_EQ(c.Ask("GET VAR korvel ups.status"), "ERR DATA-STALE") << "nothing published yet";
}

TEST(NutServerAddresses, ANameIsListenedOnAtEveryAddressItNames) {
    ReportBoard board;
    NutServer server(board, std::nullopt, nullptr, [](const std::string&) {});
    ASSERT_EQ(server.Start({"localhost:0"}), std::vector<std::string>{});
    const test::LoopThread loop{&server};
    const int port = server.Ports().at(0);
    test::LineClient v4(port);
    EXPECT_EQ(v4.Ask("NETVER"), "1.3");
    test::LineClient v6(port, AF_INET6);
    if (!v6.Connected()) {
        GTEST_SKIP() << "localhost names no IPv6 address here";
    }
    EXPECT_EQ(v6.Ask("NETVER"), "1.3");
}

// A port another program holds at the start: said, and listened on once it is free.
TEST(NutServerAddresses, APortTakenAtTheStartIsTriedAgainUntilItIsFree) {
    int port = 0;
    UniqueFd holder = test::ListenOnLoopback(0, &port);
    ASSERT_TRUE(holder);
    const std::string address = "127.0.0.1:" + std::to_string(port);

    ReportBoard board;
    std::mutex mutex;
    std::vector<std::string> notes;
    NutServer server(
        board, std::nullopt, nullptr,
        [&](const std::string& t) {
            std::lock_guard lock(mutex);
            notes.push_back(t);
        },
        {.idle = std::chrono::minutes(1), .retry = milliseconds(50), .rest = milliseconds(50)});
    const auto problems = server.Start({address});
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("Address already in use; tried again every"), std::string::npos)
        << problems[0];
    EXPECT_EQ(server.Ports(), std::vector<int>{0});
    const test::LoopThread loop{&server};
    holder.Reset();
    ASSERT_TRUE(Eventually([&] { return server.Ports() == std::vector<int>{port}; }));
    test::LineClient c(port);
    EXPECT_EQ(c.Ask("NETVER"), "1.3");
    std::lock_guard lock(mutex);
    EXPECT_NE(std::find(notes.begin(), notes.end(), "NUT server: listening on " + address + " now"),
              notes.end());
}

}  // namespace
}  // namespace korvel::nut
