// The network server on loopback sockets: the bounds on clients, lines and unread replies,
// and the count of logged-in clients the power-off waits on.

#include "nut/nut_server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>

#include "tests/support/line_client.h"

namespace korvel::nut {
namespace {

using Steady = std::chrono::steady_clock;

class NutServerTest : public testing::Test {
protected:
    void SetUp() override {
        ModuleStatus status;
        status.answering = true;
        status.snapshot.dcInput = true;
        status.snapshot.present = {true, true};
        m_board.Publish(status);
        std::string error;
        auto users = NutUsers::Parse("[mon]\npassword = pw\nupsmon secondary\n", &error);
        m_server = std::make_unique<NutServer>(
            m_board, std::move(users), [this](const std::string& t) { m_notes.push_back(t); });
        ASSERT_TRUE(m_server->Start({"127.0.0.1:0"}, &error)) << error;
        m_port = m_server->Ports().at(0);
    }

    // Waits until the server counts `n` logged-in clients.
    bool LoginsBecome(int n) {
        const auto deadline = Steady::now() + std::chrono::seconds(5);
        while (m_server->LoggedInClients() != n && Steady::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return m_server->LoggedInClients() == n;
    }

    ModuleStatusBoard m_board;
    std::vector<std::string> m_notes;
    std::unique_ptr<NutServer> m_server;
    int m_port = 0;
};

TEST_F(NutServerTest, AnswersOnThePortItWasGiven) {
    EXPECT_NE(m_port, 0);
    test::LineClient c(m_port);
    ASSERT_TRUE(c.Connected());
    EXPECT_EQ(c.Ask("GET VAR korvel ups.status"), "VAR korvel ups.status \"OL\"");
    EXPECT_EQ(c.Ask("GET VAR korvel ups.status"), "VAR korvel ups.status \"OL\"")
        << "idle or not, it stays";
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

TEST_F(NutServerTest, HundredConnectionsAtOnceServeSixtyFourAndRefuseTheRest) {
    std::vector<std::unique_ptr<test::LineClient>> clients;
    for (int i = 0; i < 100; ++i) {
        clients.push_back(std::make_unique<test::LineClient>(m_port));
        ASSERT_TRUE(clients.back()->Connected());
    }
    int served = 0;
    int refused = 0;
    for (auto& c : clients) {
        const std::string reply = c->Ask("NETVER");
        if (reply == "1.3") {
            ++served;
        } else if (reply == "ERR ACCESS-DENIED") {
            ++refused;
            EXPECT_EQ(c->ReadLine(), "<closed>");
        }
    }
    EXPECT_EQ(served, static_cast<int>(NutServer::kMaxClients));
    EXPECT_EQ(refused, 100 - static_cast<int>(NutServer::kMaxClients));
    clients.clear();
    // The places free up again.
    test::LineClient late(m_port);
    std::string reply;
    for (int i = 0; i < 50 && reply != "1.3"; ++i) {
        test::LineClient attempt(m_port);
        reply = attempt.Ask("NETVER");
        if (reply != "1.3") {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    EXPECT_EQ(reply, "1.3");
}

TEST_F(NutServerTest, ClientThatNeverReadsIsDroppedAndOthersAreServed) {
    test::LineClient reader(m_port);
    test::LineClient deaf(m_port);
    std::string burst;
    for (int i = 0; i < 200; ++i) {
        burst += "LIST VAR korvel\n";
    }
    // Requests keep coming while no reply is read: the replies pile up past the bound.
    bool dropped = false;
    for (int round = 0; round < 400 && !dropped; ++round) {
        dropped = !deaf.Send(burst);
        EXPECT_EQ(reader.Ask("NETVER"), "1.3");
    }
    EXPECT_TRUE(dropped) << "the deaf client is still connected";
}

TEST_F(NutServerTest, LoginsAreCountedUntilLogoutOrDisconnect) {
    auto first = std::make_unique<test::LineClient>(m_port);
    test::LineClient second(m_port);
    for (test::LineClient* c : {first.get(), &second}) {
        ASSERT_EQ(c->Ask("USERNAME mon"), "OK");
        ASSERT_EQ(c->Ask("PASSWORD pw"), "OK");
        ASSERT_EQ(c->Ask("LOGIN korvel"), "OK");
    }
    EXPECT_TRUE(LoginsBecome(2));
    EXPECT_EQ(second.Ask("GET NUMLOGINS korvel"), "NUMLOGINS korvel 2");
    EXPECT_EQ(second.Ask("LOGOUT"), "OK Goodbye");
    EXPECT_TRUE(LoginsBecome(1));
    first.reset();  // gone without a word
    EXPECT_TRUE(LoginsBecome(0));
}

TEST_F(NutServerTest, ForcedShutdownShowsInEveryClientsStatus) {
    test::LineClient c(m_port);
    EXPECT_EQ(c.Ask("GET VAR korvel ups.status"), "VAR korvel ups.status \"OL\"");
    m_server->RaiseForcedShutdown();
    EXPECT_EQ(c.Ask("GET VAR korvel ups.status"), "VAR korvel ups.status \"OL FSD\"");
}

TEST(NutServerAddresses, BadAddressesAreRefusedAndIpv6Listens) {
    ModuleStatusBoard board;
    std::string error;
    for (const char* bad : {"[::1", "[::1]x", "127.0.0.1:", "256.1.1.1:0", "127.0.0.1:notaport"}) {
        NutServer server(board, std::nullopt, [](const std::string&) {});
        EXPECT_FALSE(server.Start({bad}, &error)) << bad;
        EXPECT_NE(error.find(bad), std::string::npos) << error;
    }
    NutServer server(board, std::nullopt, [](const std::string&) {});
    if (!server.Start({"[::1]:0"}, &error)) {
        GTEST_SKIP() << "no IPv6 loopback here: " << error;
    }
    test::LineClient c(server.Ports().at(0), AF_INET6);
    ASSERT_TRUE(c.Connected());
    EXPECT_EQ(c.Ask("GET VAR korvel ups.status"), "ERR DATA-STALE") << "nothing published yet";
}

}  // namespace
}  // namespace korvel::nut
