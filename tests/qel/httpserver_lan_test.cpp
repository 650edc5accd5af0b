// The HTTP server against peers on another computer: a LAN of the test's own
// (network namespaces joined by a veth pair, as root). Its own binary, since
// the test moves its thread into a namespace for good.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "qel/net/httpserver.h"
#include "support/connection_flood.h"
#include "support/private_lan.h"
#include "support/wait_until.h"

namespace {

using namespace std::chrono_literals;

const char* const SERVER_ADDRESS = "10.78.0.1";
const char* const LAN_HOST = "10.78.0.10";
const char* const SECOND_LAN_HOST = "10.78.0.11";

// Sends a whole request from the LAN host and gives what came back before
// the server closed the connection, or "" when it closed without an answer.
std::string askFromLan(const PrivateLan& lan, const char* source, uint16_t port)
{
    return exchangeOnce(lan.lanSocket(source), SERVER_ADDRESS, port,
                        "GET /none HTTP/1.1\r\nHost: 10.78.0.1\r\nConnection: close\r\n\r\n");
}

// A server that keeps what its quota told it: action, group, address.
class QuotaToldServer : public qel::HttpServer {
public:
    struct Told {
        QuotaAction action;
        qel::ConnectionPeer peer;
        std::string address;
    };

    ~QuotaToldServer() override { stop(); }
    void quotaActed(QuotaAction action, const qel::ConnectionPeer& peer, const std::string& address) override
    {
        std::lock_guard<std::mutex> guard(fLock);
        fTold.push_back({action, peer, address});
    }
    std::vector<Told> told()
    {
        std::lock_guard<std::mutex> guard(fLock);
        return fTold;
    }

private:
    std::mutex fLock;
    std::vector<Told> fTold;
};

// A server on this computer with a LAN of the test's own beside it.
class HttpServerLan : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (lan.refused())
            GTEST_SKIP() << "No network namespaces here: " << lan.reason();
        ASSERT_TRUE(lan.ready()) << lan.reason();
        server.start(0);
    }

    PrivateLan lan{SERVER_ADDRESS, {LAN_HOST, SECOND_LAN_HOST}};
    QuotaToldServer server;
};

TEST_F(HttpServerLan, AnAddressAtItsCapIsRefusedMoreWhileAnotherAddressIsAnswered)
{
    // Every place one address may hold, each with a request head that drips
    // a byte a second and never ends: the idle time-out never fires.
    ConnectionFlood flood(lan, {LAN_HOST}, SERVER_ADDRESS, static_cast<uint16_t>(server.port()), 32, 1s, 60s);
    ASSERT_TRUE(waitUntil([&] { return flood.held() == 32; }, 10s)) << flood.held();
    EXPECT_EQ(askFromLan(lan, LAN_HOST, static_cast<uint16_t>(server.port())), "") << "a 33rd connection";
    // The handler hears of it, with the group and the address.
    ASSERT_TRUE(waitUntil([&] { return !server.told().empty(); }));
    const QuotaToldServer::Told refused = server.told().front();
    EXPECT_EQ(refused.action, qel::HttpServerHandler::QuotaAction::Refused);
    EXPECT_EQ(refused.peer, qel::ConnectionPeer::otherComputer(LAN_HOST));
    EXPECT_EQ(refused.address, LAN_HOST);
    const std::string answer = askFromLan(lan, SECOND_LAN_HOST, static_cast<uint16_t>(server.port()));
    EXPECT_EQ(answer.rfind("HTTP/1.1 404", 0), 0u) << answer;
    // Below the share of other computers nobody gives a place up.
    EXPECT_EQ(flood.closedByServer(), 0);
    server.stop();
}

// Whether the server has closed the connection (its end read), waiting up to
// `limit`.
bool closedWithin(int fd, std::chrono::milliseconds limit)
{
    pollfd readable{fd, POLLIN, 0};
    char piece[256];
    return poll(&readable, 1, static_cast<int>(limit.count())) == 1 && recv(fd, piece, sizeof(piece), 0) <= 0;
}

// A program of this computer may reach the server through the computer's
// LAN address: it is this computer too.
TEST_F(HttpServerLan, ASilentPeerOnTheLanIsClosedSoonerThanOneOfThisComputer)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(server.port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int local = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(connect(local, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    const int remote = lan.lanSocket(LAN_HOST);
    inet_pton(AF_INET, SERVER_ADDRESS, &address.sin_addr);
    connect(remote, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    pollfd writable{remote, POLLOUT, 0};
    ASSERT_EQ(poll(&writable, 1, 5000), 1);
    const int ownAddress = ConnectionFlood::localSocket(SERVER_ADDRESS);
    ASSERT_EQ(fcntl(ownAddress, F_SETFL, 0), 0);
    ASSERT_EQ(connect(ownAddress, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);

    // 5 s of silence for the LAN, 10 s for this computer.
    EXPECT_TRUE(closedWithin(remote, 8s));
    EXPECT_FALSE(closedWithin(local, 0ms)) << "the loopback peer was closed as soon";
    EXPECT_FALSE(closedWithin(ownAddress, 0ms)) << "the peer at the computer's own LAN address was closed as soon";
    EXPECT_TRUE(closedWithin(local, 8s));
    EXPECT_TRUE(closedWithin(ownAddress, 1s));
    close(remote);
    close(local);
    close(ownAddress);
    server.stop();
}

}  // namespace
