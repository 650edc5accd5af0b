// What the accepting thread hands to the event thread with each connection,
// and how many it may hand over before the library would close one unseen.
#include "qel/net/connectionhandover.h"

#include <gtest/gtest.h>

namespace {

using qel::ConnectionHandover;
using qel::ConnectionPeer;

TEST(ConnectionHandoverTest, TheGroupReachesOnlyItsOwnConnection)
{
    ConnectionHandover handover(8);
    handover.handing(7, {ConnectionPeer::ofPrivilegedPort(), "127.0.0.1"});
    EXPECT_EQ(handover.started(7, "127.0.0.1"), ConnectionPeer::ofPrivilegedPort());
    EXPECT_EQ(handover.started(7, "127.0.0.1"), std::nullopt) << "taken once";

    // The library dropped a connection before starting it: the next one on
    // the same socket carries its own group.
    handover.handing(9, {ConnectionPeer::ofUser(1000), "127.0.0.1"});
    handover.handing(9, {ConnectionPeer::otherComputer("192.0.2.4"), "192.0.2.4"});
    EXPECT_EQ(handover.started(9, "192.0.2.4"), ConnectionPeer::otherComputer("192.0.2.4"));

    // A record left by another peer is not this connection's.
    handover.handing(11, {ConnectionPeer::ofUser(0), "127.0.0.1"});
    EXPECT_EQ(handover.started(11, "192.0.2.9"), std::nullopt);

    handover.handing(12, {ConnectionPeer::ofUser(0), "127.0.0.1"});
    handover.notTaken(12);
    EXPECT_EQ(handover.started(12, "127.0.0.1"), std::nullopt);
}

// What the library serves and what it was handed and has not started stay
// below its limit; a close wakes the accepting thread only when it waits.
TEST(ConnectionHandoverTest, HandsOverNoMoreThanTheLibraryTakes)
{
    ConnectionHandover handover(3);
    handover.handing(5, {ConnectionPeer::ofUser(0), "127.0.0.1"});
    handover.handing(6, {ConnectionPeer::ofUser(0), "127.0.0.1"});
    EXPECT_TRUE(handover.hasRoom());
    handover.started(5, "127.0.0.1");
    handover.handing(7, {ConnectionPeer::ofUser(0), "127.0.0.1"});
    EXPECT_FALSE(handover.hasRoom()) << "one served, two handed";
    handover.started(6, "127.0.0.1");
    handover.started(7, "127.0.0.1");
    EXPECT_FALSE(handover.hasRoom()) << "three served";
    EXPECT_TRUE(handover.closed()) << "the accepting thread waited for this room";
    EXPECT_FALSE(handover.closed()) << "nobody waits any longer";
    EXPECT_TRUE(handover.hasRoom());

    // A started connection with no record (a refused one alike) is served.
    handover.started(40, "127.0.0.1");
    handover.started(41, "127.0.0.1");
    EXPECT_FALSE(handover.hasRoom());
}

}  // namespace
