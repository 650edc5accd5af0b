// Programs of this computer that open many connections and leave them idle,
// or never finish their requests, must not lock the other local clients out:
// a newcomer on loopback takes the place of a connection that is not doing
// work. Every such connection comes from 127.0.0.1, as the shutdown agent's
// do.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <iostream>

#include "mainroad.h"
#include "support/connection_flood.h"
#include "support/sandbox.h"
#include "support/wait_until.h"
#include "timedgets.h"

namespace {

using namespace std::chrono_literals;

const char* const LOOPBACK = "127.0.0.1";
TEST(LoopFlood, NewLoopbackClientsAndTheShutdownAgentAreAnsweredWhileLocalConnectionsIdleOrDripByTheHundred)
{
    raiseDescriptorLimit();
    sandbox::InstallDir dir;
    sandbox::SimulatedUps ups(dir);
    stageMainRoad(dir, ups);
    sandbox::Program service(dir, "tavsvc");
    ASSERT_TRUE(sandbox::waitForService(dir, service)) << service.output();

    // 300 kept-alive connections that sit silent after one request, and 128
    // whose request head drips a byte every 2 s; each comes back 50 ms after
    // the service closes it.
    ConnectionFlood idle(ConnectionFlood::localSocket, ConnectionFlood::Manner::IdleAfterOneRequest, {LOOPBACK},
                         LOOPBACK, dir.port(), 300, 2s, 180s);
    ConnectionFlood dripping(ConnectionFlood::localSocket, ConnectionFlood::Manner::Drip, {LOOPBACK}, LOOPBACK,
                             dir.port(), 128, 2s, 180s);
    // More than the service keeps for this computer: it closes some.
    ASSERT_TRUE(waitUntil([&] { return idle.closedByServer() + dripping.closedByServer() >= 100; }, 30s))
        << "the service closed only " << idle.closedByServer() + dripping.closedByServer() << " connections";

    const TimedGets gets = timeGets(40, clientSocket, LOOPBACK, dir.port(),
                                    5000ms);
    std::cout << "loopback GET /mon under the local flood: " << gets.summary() << "; the floods hold "
              << idle.held() << " idle and " << dripping.held() << " dripping connections for a second or more, "
              << idle.closedByServer() + dripping.closedByServer() << " closed by the service so far" << std::endl;
    EXPECT_EQ(gets.unanswered, 0);
    EXPECT_LT(gets.slowestMs(), 1000.0);

    expectMainRoadEndsInItsPowerAction(dir, ups);

    EXPECT_GT(idle.closedByServer() + dripping.closedByServer(), 0);
    EXPECT_EQ(service.stop(SIGTERM, 10s), 0) << service.output();
}

}  // namespace
