// A host on the LAN that opens every connection it may and holds each one
// with a request that never ends must not lock this computer's own clients
// out, nor a reader at another address of the LAN: the service keeps
// connections for this computer that other computers cannot take, and a
// connection that has not brought its request whole gives its place to a
// newcomer from a less busy address. Runs in network namespaces of the
// test's own, the hostile host on the far side of a veth pair.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "mainroad.h"
#include "support/connection_flood.h"
#include "support/private_lan.h"
#include "support/sandbox.h"
#include "support/wait_until.h"
#include "timedgets.h"

namespace {

using namespace std::chrono_literals;

const char* const SERVICE_ADDRESS = "10.77.0.1";
// A reader on the LAN beside the hostile addresses.
const char* const LAN_READER = "10.77.0.9";
// Connections the service leaves to other computers in all.
constexpr int REMOTE_SHARE = 384;

std::vector<std::string> lanAddresses(int count)
{
    std::vector<std::string> addresses;
    for (int host = 10; host < 10 + count; ++host)
        addresses.push_back("10.77.0." + std::to_string(host));
    return addresses;
}

TEST(LanFlood, LoopbackClientsTheShutdownAgentAndAnotherLanReaderAreAnsweredWhileALanHostHoldsEveryPlaceItMay)
{
    const std::vector<std::string> attackers = lanAddresses(16);
    std::vector<std::string> lanSide = attackers;
    lanSide.push_back(LAN_READER);
    PrivateLan lan(SERVICE_ADDRESS, lanSide);
    if (lan.refused())
        GTEST_SKIP() << "No network namespaces here: " << lan.reason();
    ASSERT_TRUE(lan.ready()) << lan.reason();
    raiseDescriptorLimit();

    sandbox::InstallDir dir;
    sandbox::SimulatedUps ups(dir);
    stageMainRoad(dir, ups);
    sandbox::Program service(dir, "tavsvc");
    ASSERT_TRUE(sandbox::waitForService(dir, service)) << service.output();

    // 16 addresses x 48 sockets: more than the remote share, more than one
    // address may hold, and more than the service's 512 connections in all.
    // Each drips a byte every 2 s, well inside the idle time-out; a refused
    // or closed one comes back 50 ms later.
    ConnectionFlood flood(lan, attackers, SERVICE_ADDRESS, dir.port(), 48, 2s, 180s);
    ASSERT_TRUE(waitUntil([&] { return flood.held() >= REMOTE_SHARE; }, 30s))
        << "the LAN host holds only " << flood.held() << " connections";

    const TimedGets loopback =
        timeGets(40, clientSocket, "127.0.0.1", dir.port(), 5000ms);
    std::cout << "loopback GET /mon under the flood: " << loopback.summary() << std::endl;
    EXPECT_EQ(loopback.unanswered, 0);
    EXPECT_LT(loopback.slowestMs(), 1000.0);

    const TimedGets reader = timeGets(
        10, [&] { return lan.lanSocket(LAN_READER); }, SERVICE_ADDRESS, dir.port(), 2000ms);
    std::cout << "GET /mon from another LAN address under the flood: " << reader.summary()
              << "; the LAN host holds " << flood.held() << " connections" << std::endl;
    EXPECT_EQ(reader.unanswered, 0);

    expectMainRoadEndsInItsPowerAction(dir, ups);

    EXPECT_LE(flood.mostHeld(), REMOTE_SHARE);
    EXPECT_GT(flood.closedByServer(), 0);
    EXPECT_EQ(service.stop(SIGTERM, 10s), 0) << service.output();
}

}  // namespace
