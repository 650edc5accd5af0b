// What the accepting thread hands to the event thread with each connection,
// and how many it may hand over before the library would close one unseen
// or start a burst of them before reading any.
#include "qel/net/connectionhandover.h"

#include <gtest/gtest.h>

namespace {

using qel::ConnectionHandover;
using qel::ConnectionPeer;
using Clock = ConnectionHandover::Clock;

const ConnectionHandover::Handed LOCAL{ConnectionPeer::ofUser(0), "127.0.0.1"};

TEST(ConnectionHandoverTest, TheGroupReachesOnlyItsOwnConnection)
{
    ConnectionHandover handover(8, 8, [] {});
    const Clock::time_point now = Clock::now();
    handover.handing(7, {ConnectionPeer::ofPrivilegedPort(), "127.0.0.1"}, now);
    EXPECT_EQ(handover.started(7, "127.0.0.1"), ConnectionPeer::ofPrivilegedPort());
    EXPECT_EQ(handover.started(7, "127.0.0.1"), std::nullopt) << "taken once";

    // The library dropped a connection before starting it: the next one on
    // the same socket carries its own group.
    handover.handing(9, {ConnectionPeer::ofUser(1000), "127.0.0.1"}, now);
    handover.handing(9, {ConnectionPeer::otherComputer("192.0.2.4"), "192.0.2.4"}, now);
    EXPECT_EQ(handover.started(9, "192.0.2.4"), ConnectionPeer::otherComputer("192.0.2.4"));

    // A record left by another peer is not this connection's.
    handover.handing(11, LOCAL, now);
    EXPECT_EQ(handover.started(11, "192.0.2.9"), std::nullopt);

    handover.handing(12, LOCAL, now);
    handover.notTaken(12);
    EXPECT_EQ(handover.started(12, "127.0.0.1"), std::nullopt);
}

// What the library serves and what it was handed and has not started stay
// below its limit, and a few at most wait to be started; the accepting
// thread is woken only when it waits for the room that opens.
TEST(ConnectionHandoverTest, HandsOverNoMoreThanTheLibraryTakesAtOnce)
{
    int wakes = 0;
    ConnectionHandover handover(4, 2, [&] { ++wakes; });
    const Clock::time_point now = Clock::now();
    handover.handing(5, LOCAL, now);
    EXPECT_TRUE(handover.hasRoom(now));
    handover.handing(6, LOCAL, now);
    EXPECT_FALSE(handover.hasRoom(now)) << "two wait to be started";
    handover.started(5, "127.0.0.1");
    EXPECT_EQ(wakes, 1);
    handover.started(6, "127.0.0.1");
    EXPECT_EQ(wakes, 1) << "nobody waits any longer";

    handover.handing(7, LOCAL, now);
    handover.started(7, "127.0.0.1");
    // A started connection with no record (a refused one alike) is served.
    handover.started(40, "127.0.0.1");
    EXPECT_FALSE(handover.hasRoom(now)) << "four served";
    handover.closed();
    EXPECT_EQ(wakes, 2);
    EXPECT_TRUE(handover.hasRoom(now));
}

// The library says nothing of a connection it drops before starting it: its
// record stops holding room after a while.
TEST(ConnectionHandoverTest, ARecordNeverStartedStopsHoldingRoom)
{
    ConnectionHandover handover(100, 1, [] {});
    const Clock::time_point now = Clock::now();
    handover.handing(5, LOCAL, now);
    EXPECT_FALSE(handover.hasRoom(now));
    EXPECT_EQ(handover.nextDropped(), now + ConnectionHandover::DROPPED_AFTER);
    EXPECT_FALSE(handover.hasRoom(now + ConnectionHandover::DROPPED_AFTER - std::chrono::milliseconds(1)));
    EXPECT_TRUE(handover.hasRoom(now + ConnectionHandover::DROPPED_AFTER));
    EXPECT_EQ(handover.nextDropped(), std::nullopt);
    EXPECT_EQ(handover.started(5, "127.0.0.1"), std::nullopt);
}

}  // namespace
