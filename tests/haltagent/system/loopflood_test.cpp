// Programs of this computer that open many connections and leave them idle,
// or never finish their requests, or keep an answer going on every one, must
// not lock the other local clients out, those of their own user included: a
// newcomer on loopback whose user is at its cap takes the place of a
// connection of that user that is not doing work, or that has kept the
// service busy for more than about a second, whatever it asks (writes and
// refused requests included). Every such connection comes from 127.0.0.1 and
// the test's user, as the shutdown agent's do. A fresh client counts as answered when its whole
// answer came within LOCKED_OUT_AFTER; the times are in the output.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <iostream>
#include <string>

#include "mainroad.h"
#include "support/connection_flood.h"
#include "support/holds.h"
#include "support/sandbox.h"
#include "support/wait_until.h"

namespace {

using namespace std::chrono_literals;

const char* const LOOPBACK = "127.0.0.1";
// Connections the service lets one user of this computer hold: the test,
// its fresh clients and the agent are one user.
constexpr int PER_USER = 64;

class LoopFlood : public MainRoadServiceTest {
protected:
    void SetUp() override
    {
        raiseDescriptorLimit();
        ASSERT_NO_FATAL_FAILURE(startService());
    }
};

TEST_F(LoopFlood, NewLoopbackClientsAndTheShutdownAgentAreAnsweredWhileLocalConnectionsIdleOrDripByTheHundred)
{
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

    const TimedGets gets = timeGets(40, clientSocket, LOOPBACK, dir.port(), LOCKED_OUT_AFTER);
    std::cout << "loopback GET /mon under the local flood: " << gets.summary() << "; the floods hold "
              << idle.held() << " idle and " << dripping.held() << " dripping connections for a second or more, "
              << idle.closedByServer() + dripping.closedByServer() << " closed by the service so far" << std::endl;
    EXPECT_EQ(gets.unanswered, 0);

    expectMainRoadEndsInItsPowerAction(dir, ups);

    EXPECT_GT(idle.closedByServer() + dripping.closedByServer(), 0);
}

// Each connection sends hundreds of GETs of the web page's chart file at
// once and reads the answers at about 512 KB/s: every place of its user
// always has an answer going. Fresh local clients of the same user and the
// agent must get in.
TEST_F(LoopFlood, FreshLocalClientsAndTheShutdownAgentGetInWhileOneProgramKeepsAnAnswerGoingOnEveryLocalPlace)
{
    ConnectionFlood hold(ConnectionFlood::localSocket, chartFileHold(512 * 1024), {LOOPBACK}, LOOPBACK, dir.port(),
                         PER_USER, 120s);
    ASSERT_TRUE(waitUntil([&] { return hold.settled() == PER_USER; }, 30s))
        << "the program has held only " << hold.settled() << " connections for three seconds";

    const TimedGets gets = timeGets(10, clientSocket, LOOPBACK, dir.port(), LOCKED_OUT_AFTER);
    std::cout << "loopback GET /mon while one program keeps an answer going on every place of its user: "
              << gets.summary() << "; it holds " << hold.held() << " connections" << std::endl;
    EXPECT_EQ(gets.unanswered, 0);

    expectMainRoadEndsInItsPowerAction(dir, ups);
    std::cout << "the service closed " << hold.closedByServer() << " of the program's connections" << std::endl;
}

// One program holds every place of its user with pipelined requests whose small
// answers it reads slowly (see SmallAnswers): refused ones, and writes.
class LoopWriteHold : public LoopFlood, public ::testing::WithParamInterface<SmallAnswers> {};

// The agent runs before the hold, and the countdown's zero falls inside it:
// the agent must still act, once.
TEST_P(LoopWriteHold, FreshLocalClientsAndTheShutdownAgentGetInWhileOneProgramPipelinesItOnEveryLocalPlace)
{
    // Long enough for the hold to settle before the zero.
    constexpr int COUNTDOWN_SECONDS = 30;
    const std::string settings = bodyOfGet(dir.port(), GENERAL_SETTINGS);
    ASSERT_FALSE(settings.empty()) << "no general settings to send back";
    const ConnectionFlood::Pipeline requests = smallAnswersHold(GetParam(), settings);
    // Started before the order, which waits for the service's next refresh:
    // the agent watches the UPS by the time the hold begins.
    sandbox::Program agent(dir, "haltsvc");
    ASSERT_NO_FATAL_FAILURE(orderManualShutdown(dir, COUNTDOWN_SECONDS));
    const auto ordered = std::chrono::steady_clock::now();
    ASSERT_TRUE(agent.isRunning()) << agent.output();

    // Every place of the user but the one the agent's kept connection may hold.
    ConnectionFlood hold(ConnectionFlood::localSocket, requests, {LOOPBACK}, LOOPBACK, dir.port(), PER_USER, 120s);
    ASSERT_TRUE(waitUntil([&] { return hold.settled() >= PER_USER - 1; }, 20s))
        << "the program has held only " << hold.settled() << " connections for three seconds";
    ASSERT_LT(std::chrono::steady_clock::now() - ordered, std::chrono::seconds(COUNTDOWN_SECONDS))
        << "the hold settled after the countdown's zero";

    const TimedGets gets = timeGets(10, clientSocket, LOOPBACK, dir.port(), LOCKED_OUT_AFTER);
    std::cout << "loopback GET /mon while one program pipelines " << nameOf(GetParam()) << " (" << requests.method
              << " " << requests.path << ") on every place of its user: " << gets.summary() << "; it holds "
              << hold.held() << " connections" << std::endl;
    EXPECT_EQ(gets.unanswered, 0);

    expectTheAgentActsOnceOnItsOwn(dir, ups, std::chrono::seconds(COUNTDOWN_SECONDS) + 30s);
    std::cout << "the service closed " << hold.closedByServer() << " of the program's connections" << std::endl;
    EXPECT_EQ(agent.stop(SIGTERM, 10s), 0) << agent.output();
}

INSTANTIATE_TEST_SUITE_P(Holds, LoopWriteHold,
                         ::testing::Values(SmallAnswers::Options, SmallAnswers::RefusedPost,
                                           SmallAnswers::SettingsWrite),
                         [](const ::testing::TestParamInfo<SmallAnswers>& hold) { return nameOf(hold.param); });

}  // namespace
