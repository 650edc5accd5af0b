// Hosts on the LAN that open every connection they may and hold each one
// with a request that never ends, or with an answer always going, must not
// lock this computer's own clients out, nor a reader at another address of
// the LAN: the service keeps connections for this computer that other
// computers cannot take, and a connection that has not brought its request
// whole, or has kept the service busy for more than about a second, gives
// its place to a newcomer from a less busy address. Runs in network
// namespaces of the test's own, the hostile hosts on the far side of a veth
// pair. A fresh client counts as answered when its whole answer came within
// LOCKED_OUT_AFTER; the times are in the output.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "mainroad.h"
#include "support/connection_flood.h"
#include "support/holds.h"
#include "support/private_lan.h"
#include "support/sandbox.h"
#include "support/wait_until.h"

namespace {

using namespace std::chrono_literals;

const char* const SERVICE_ADDRESS = "10.77.0.1";
// A reader on the LAN beside the hostile addresses.
const char* const LAN_READER = "10.77.0.9";
// Connections the service leaves to other computers in all, and to one.
constexpr int REMOTE_SHARE = 384;
constexpr int PER_ADDRESS = 32;

std::vector<std::string> lanAddresses(int count)
{
    std::vector<std::string> addresses;
    for (int host = 10; host < 10 + count; ++host)
        addresses.push_back("10.77.0." + std::to_string(host));
    return addresses;
}

std::vector<std::string> withReader(std::vector<std::string> addresses)
{
    addresses.push_back(LAN_READER);
    return addresses;
}

// The service with the main road staged, and a LAN of hostile hosts beside
// one reader.
class LanFlood : public MainRoadServiceTest {
protected:
    void SetUp() override
    {
        if (lan.refused())
            GTEST_SKIP() << "No network namespaces here: " << lan.reason();
        ASSERT_TRUE(lan.ready()) << lan.reason();
        raiseDescriptorLimit();
        ASSERT_NO_FATAL_FAILURE(startService());
    }

    TimedGets readerGets()
    {
        return timeGets(10, [&] { return lan.lanSocket(LAN_READER); }, SERVICE_ADDRESS, dir.port(),
                        LOCKED_OUT_AFTER);
    }

    const std::vector<std::string> hostile = lanAddresses(16);
    PrivateLan lan{SERVICE_ADDRESS, withReader(hostile)};
};

TEST_F(LanFlood, LoopbackClientsTheShutdownAgentAndAnotherLanReaderAreAnsweredWhileALanHostHoldsEveryPlaceItMay)
{
    // 16 addresses x 48 sockets: more than the remote share, more than one
    // address may hold, and more than the service's 512 connections in all.
    // Each drips a byte every 2 s, well inside the idle time-out; a refused
    // or closed one comes back 50 ms later.
    ConnectionFlood flood(lan, hostile, SERVICE_ADDRESS, dir.port(), 48, 2s, 180s);
    ASSERT_TRUE(waitUntil([&] { return flood.held() >= REMOTE_SHARE; }, 30s))
        << "the LAN host holds only " << flood.held() << " connections";

    const TimedGets loopback = timeGets(40, clientSocket, "127.0.0.1", dir.port(), LOCKED_OUT_AFTER);
    std::cout << "loopback GET /mon under the flood: " << loopback.summary() << std::endl;
    EXPECT_EQ(loopback.unanswered, 0);

    const TimedGets reader = readerGets();
    std::cout << "GET /mon from another LAN address under the flood: " << reader.summary()
              << "; the LAN host holds " << flood.held() << " connections" << std::endl;
    EXPECT_EQ(reader.unanswered, 0);

    expectMainRoadEndsInItsPowerAction(dir, ups);

    // The flood counts the connections the kernel has queued for the
    // service as held, too, and a busy service takes longer than a second
    // to close the surplus of them: the most it held is reported, not
    // bounded (the share's cap is the quota's tests' to pin).
    std::cout << "the LAN host held at most " << flood.mostHeld() << " connections at once, "
              << flood.closedByServer() << " closed by the service" << std::endl;
    EXPECT_GT(flood.closedByServer(), 0);
}

// From 14 addresses, 32 connections each, every one sends hundreds of GETs
// of the web page's chart file at once and reads the answers slowly: every
// place of other computers always has an answer going. Each reads 128 KB/s:
// the 448 together read about 60 MB/s, half of what a gigabit LAN carries
// (at 512 KB/s each they would need nearly two), a load the sanitizer builds
// of the service also serve on two CPUs. A reader at a 15th address must
// get in.
TEST_F(LanFlood, AReaderAtAnotherLanAddressGetsInWhileFourteenHostsKeepAnAnswerGoingOnEveryPlace)
{
    // More than the share: the first twelve addresses fill it, the last two
    // take places from them until each holds 27 or 28, and the hold settles.
    const std::vector<std::string> hosts(hostile.begin(), hostile.begin() + 14);
    ConnectionFlood hold([&](const std::string& source) { return lan.lanSocket(source); }, chartFileHold(128 * 1024),
                         hosts, SERVICE_ADDRESS, dir.port(), PER_ADDRESS, 120s);
    ASSERT_TRUE(waitUntil([&] { return hold.settled() == REMOTE_SHARE; }, 30s))
        << "the hosts have held only " << hold.settled() << " connections for three seconds";

    const TimedGets reader = readerGets();
    std::cout << "GET /mon from a 15th LAN address while 14 keep an answer going on every place: " << reader.summary()
              << "; the hosts hold " << hold.held() << " connections, " << hold.closedByServer()
              << " closed by the service" << std::endl;
    EXPECT_EQ(reader.unanswered, 0);
}

// Twelve addresses hold every place of other computers with young answers
// (pipelined GETs never read, each connection reset 0.8 s after it opened
// and opened again), more connections than they may hold knocking: a reader
// at a thirteenth address must still be answered. This guards the whole
// road on a live service (the remote share full, its surplus closed, the
// reader admitted), not which rule admits it: every reset frees a place the
// reader may win as well, so it passed when young answers were never taken
// too. That a reader of an address holding none takes a place of a busiest
// address however young its answers are is pinned by the quota's table
// (tests/qel/connectionquota_test.cpp).
TEST_F(LanFlood, AReaderAtAThirteenthLanAddressGetsInWhileTwelveChurnYoungAnswersOnEveryPlace)
{
    const std::vector<std::string> hosts(hostile.begin(), hostile.begin() + 12);
    ConnectionFlood churn([&](const std::string& source) { return lan.lanSocket(source); },
                          youngAnswersChurn(std::string("/mon/1.1/device/") + MAIN_ROAD_UPS, 800ms), hosts,
                          SERVICE_ADDRESS, dir.port(), PER_ADDRESS + PER_ADDRESS / 2, 120s);
    // The addresses hold all they may: the service closes their surplus.
    ASSERT_TRUE(waitUntil([&] { return churn.closedByServer() > 0; }, 30s))
        << "the service has closed none of the hosts' connections; it answers " << churn.answered();

    const TimedGets reader = readerGets();
    std::cout << "GET /mon from a 13th LAN address while 12 churn young answers on every place: " << reader.summary()
              << "; the service answers " << churn.answered() << " of their connections and has closed "
              << churn.closedByServer() << std::endl;
    EXPECT_EQ(reader.unanswered, 0);
}

}  // namespace
