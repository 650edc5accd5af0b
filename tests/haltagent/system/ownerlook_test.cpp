// Nothing another user of this computer does to the kernel's socket
// diagnostics may hold the service: on an old kernel every request there
// waits for a mutex any user's dump of the socket table holds, for seconds,
// and in a sandbox without AF_NETLINK there are none. The service asks who
// owns a local connection off its event thread and within a bound, reads
// the kernel's socket table where the diagnostics are refused or late (so
// another user's flood stays that user's), places one not answered in time
// with the owners not shown, and knows the shutdown agent without asking
// (it connects from a port below the kernel's unprivileged-port threshold,
// its own group). A stand-in preloaded into the
// service makes every send there wait 3 s, or the socket impossible to
// open; a third set runs on the real kernel with root's own programs
// holding places. Every program of other users is started by the test as
// root; each test says that it skipped otherwise. A fresh client counts as
// answered when its whole answer came within its bound; the times are in
// the output.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "http_client.h"
#include "mainroad.h"
#include "support/connection_flood.h"
#include "support/holds.h"
#include "support/private_lan.h"
#include "support/sandbox.h"
#include "support/wait_until.h"
#include "userprograms.h"

namespace {

using namespace std::chrono_literals;

const char* const LOOPBACK = "127.0.0.1";
const char* const SERVICE_ADDRESS = "10.78.0.1";
const char* const LAN_READER = "10.78.0.9";
// A connection from a port below the threshold is known without a look.
constexpr std::chrono::milliseconds KNOWN_AT_ONCE{1000};
// Another user's program opens a connection this often, each one a look.
constexpr std::chrono::milliseconds FRESH_EVERY{200};
// Connections of a churn reset this long after they opened.
constexpr std::chrono::milliseconds CHURN_RESET{200};
// Where the diagnostics are slowed or refused a local connection reaches
// the service only once the kernel's socket table was read, which may take
// up to the look's bound of a second where thousands of sockets wait in
// TIME_WAIT: a churn that resets sooner may never hold a place there. This
// one holds its places for half a second at least.
constexpr std::chrono::milliseconds CHURN_RESET_PAST_THE_LOOK{1500};

std::string devicePath()
{
    return std::string("/mon/1.1/device/") + MAIN_ROAD_UPS;
}

// The service of an install directory with the main road staged, its owner
// look slowed or taken away by the stand-in, or the real one.
class OwnerLook : public MainRoadServiceTest {
protected:
    void startAsRoot(const std::vector<std::string>& environment)
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "skipped: only root can run the programs of other users, and the agent from a "
                            "privileged port";
        raiseDescriptorLimit();
        ASSERT_NO_FATAL_FAILURE(startService(environment));
    }

    // Another user's fresh connections, once the service has taken some.
    void startFreshConnections()
    {
        fresh.emplace(dir, "nobody", FRESH_EVERY);
        ASSERT_TRUE(waitUntil([&] { return fresh->opened() >= 5; }, 10s)) << "nobody opened " << fresh->opened();
    }

    // Root's reader kept alive on an ordinary port polls every quarter of a
    // second while `nobody` churns young answers on twice its places, each
    // connection reset `resetAfter` after it opened: the service finds both
    // owners, so the flood takes only nobody's places.
    void expectAKeptAliveReaderOfRootLosesNoPollToAnotherUsersFlood(const char* look,
                                                                   std::chrono::milliseconds resetAfter)
    {
        testhttp::Session reader;
        const std::string url = "http://127.0.0.1:" + std::to_string(dir.port()) + "/mon";
        ASSERT_EQ(reader.request("GET", url).status, 200);
        Churn nobody(dir, "nobody", resetAfter);
        // It holds all it may: the service has closed connections of it.
        ASSERT_TRUE(waitUntil([&] { return nobody.closedByServer() > 0; }, 30s))
            << "the service closed none of nobody's connections; it answers " << nobody.answered();
        constexpr int POLLS = 80;
        int lost = 0;
        double slowest = 0;
        for (int poll = 0; poll < POLLS; ++poll) {
            const testhttp::Reply reply = reader.request("GET", url);
            lost += !(reply.ok && reply.status == 200);
            slowest = std::max(slowest, reply.seconds);
            std::this_thread::sleep_for(250ms);
        }
        std::cout << "kept-alive GET /mon of root every 0.25 s with the look " << look
                  << " while nobody churns young answers: lost " << lost << " of " << POLLS << " polls, slowest "
                  << slowest << " s, " << reader.connections() << " connection(s); the service answers "
                  << nobody.answered() << " connections of nobody and has closed " << nobody.closedByServer()
                  << std::endl;
        EXPECT_EQ(lost, 0);
        EXPECT_EQ(reader.connections(), 1) << "the service closed root's kept-alive connection";
        EXPECT_TRUE(nobody.isRunning()) << "the churn ended before the polls";
    }

    std::optional<FreshConnections> fresh;
};

class SlowLook : public OwnerLook {
protected:
    void SetUp() override { startAsRoot(sandbox::socketDiagnostics(sandbox::SocketDiagnostics::Slow)); }
};

class AbsentLook : public OwnerLook {
protected:
    void SetUp() override { startAsRoot(sandbox::socketDiagnostics(sandbox::SocketDiagnostics::Absent)); }
};

TEST_F(SlowLook, AKeptAliveReadStaysQuickWhileAnotherUserOpensFreshConnections)
{
    // Opened before the fresh connections: its own look is not timed here.
    testhttp::Session reader;
    const std::string url = "http://127.0.0.1:" + std::to_string(dir.port()) + "/mon";
    ASSERT_EQ(reader.request("GET", url).status, 200);
    ASSERT_NO_FATAL_FAILURE(startFreshConnections());

    std::vector<double> takenMs;
    for (int read = 0; read < 40; ++read) {
        const testhttp::Reply reply = reader.request("GET", url);
        EXPECT_TRUE(reply.ok && reply.status == 200) << "read " << read << ": " << reply.status;
        takenMs.push_back(reply.seconds * 1000);
        std::this_thread::sleep_for(250ms);
    }
    const double slowest = *std::max_element(takenMs.begin(), takenMs.end());
    std::string each;
    for (const double ms : takenMs)
        each += " " + std::to_string(static_cast<long>(ms));
    std::cout << "kept-alive GET /mon every 0.25 s while nobody opens a connection every 0.2 s and every look "
              << "waits 3 s: slowest " << slowest << " ms (each:" << each << " ms); nobody opened "
              << fresh->opened() << std::endl;
    EXPECT_LT(slowest, 1000);
    EXPECT_EQ(reader.connections(), 1) << "the kept-alive connection was closed";
}

TEST_F(SlowLook, FreshGetsOfRootFromAPrivilegedPortAreAnsweredWithinASecondAndFromAnOrdinaryOneWithinFive)
{
    ASSERT_NO_FATAL_FAILURE(startFreshConnections());
    const TimedGets privileged = timeGets(10, privilegedPortSocket, LOOPBACK, dir.port(), KNOWN_AT_ONCE);
    std::cout << "fresh GET /mon of root from a port below the threshold while every look waits 3 s and nobody "
              << "opens a connection every 0.2 s: " << privileged.summary() << std::endl;
    EXPECT_EQ(privileged.unanswered, 0);

    const TimedGets ordinary = timeGets(10, clientSocket, LOOPBACK, dir.port(), LOCKED_OUT_AFTER);
    std::cout << "fresh GET /mon of root from an ordinary port, the same: " << ordinary.summary() << std::endl;
    EXPECT_EQ(ordinary.unanswered, 0);
}

TEST_F(SlowLook, ARootReaderKeptAliveLosesNoPollToAnotherUsersFlood)
{
    expectAKeptAliveReaderOfRootLosesNoPollToAnotherUsersFlood("slowed (every send held 3 s)",
                                                               CHURN_RESET_PAST_THE_LOOK);
}

TEST_F(SlowLook, TheAgentActsOnAZeroInsideTwoUsersChurnOfYoungAnswers)
{
    expectTheAgentActsInsideTwoUsersChurn(dir, ups, CHURN_RESET_PAST_THE_LOOK);
}

// The service and the LAN reader in namespaces of the test's own.
class SlowLookOnLan : public OwnerLook {
protected:
    void SetUp() override
    {
        if (lan.refused())
            GTEST_SKIP() << "skipped: no network namespaces here: " << lan.reason();
        ASSERT_TRUE(lan.ready()) << lan.reason();
        startAsRoot(sandbox::socketDiagnostics(sandbox::SocketDiagnostics::Slow));
    }

    PrivateLan lan{SERVICE_ADDRESS, {LAN_READER}};
};

TEST_F(SlowLookOnLan, AReaderAtANewLanAddressIsAnsweredWithinFiveSecondsWhileAnotherUserOpensFreshConnections)
{
    ASSERT_NO_FATAL_FAILURE(startFreshConnections());
    const TimedGets reader =
        timeGets(10, [&] { return lan.lanSocket(LAN_READER); }, SERVICE_ADDRESS, dir.port(), LOCKED_OUT_AFTER);
    std::cout << "GET /mon from a new LAN address while every look waits 3 s and nobody opens a connection every "
              << "0.2 s: " << reader.summary() << std::endl;
    EXPECT_EQ(reader.unanswered, 0);
}

TEST_F(AbsentLook, ARootReaderKeptAliveLosesNoPollToAnotherUsersFlood)
{
    expectAKeptAliveReaderOfRootLosesNoPollToAnotherUsersFlood("refused", CHURN_RESET_PAST_THE_LOOK);
}

TEST_F(AbsentLook, TheServiceWarnsAtItsStartThatItFindsOwnersInTheSocketTable)
{
    // Said at the start, once, on standard error, by the time the service
    // answers, with the way owners are found instead.
    const std::string output = service->output();
    const std::string said = "socket diagnostics cannot be opened";
    const std::size_t line = output.find(said);
    ASSERT_NE(line, std::string::npos) << output;
    EXPECT_EQ(output.find(said, line + 1), std::string::npos) << output;
    const std::size_t lineStart = output.rfind('\n', line);
    EXPECT_NE(output.substr(lineStart == std::string::npos ? 0 : lineStart, line - lineStart).find("WARNING"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("found in the kernel's socket table"), std::string::npos) << output;
    // And in the service's log, where a client kept out is looked into.
    std::ifstream logFile(dir.file("log/tavsvc.log"));
    const std::string log((std::istreambuf_iterator<char>(logFile)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find("WARNING"), std::string::npos) << log;
    EXPECT_NE(log.find(said), std::string::npos) << log;
}

TEST_F(AbsentLook, TheAgentActsOnAZeroInsideTwoUsersChurnOfYoungAnswers)
{
    expectTheAgentActsInsideTwoUsersChurn(dir, ups, CHURN_RESET_PAST_THE_LOOK);
}

class RealLook : public OwnerLook {
protected:
    void SetUp() override { startAsRoot({}); }

    // The agent, started first, acts once on a zero that falls inside a
    // flood of root's own on ordinary ports, which `startFlood` starts;
    // `whileFlooding` runs once the service has closed some of it.
    void expectTheAgentActsInside(const std::function<std::unique_ptr<ConnectionFlood>()>& startFlood,
                                  const std::function<void(const ConnectionFlood&)>& whileFlooding = nullptr)
    {
        // Long enough for the flood to fill root's places before the zero.
        constexpr int COUNTDOWN_SECONDS = 30;
        sandbox::Program agent(dir, "haltsvc");
        ASSERT_NO_FATAL_FAILURE(orderManualShutdown(dir, COUNTDOWN_SECONDS));
        const auto ordered = std::chrono::steady_clock::now();
        ASSERT_TRUE(agent.isRunning()) << agent.output();

        const std::unique_ptr<ConnectionFlood> flood = startFlood();
        // It holds all it may: the service has closed some of its connections.
        ASSERT_TRUE(waitUntil([&] { return flood->closedByServer() > 0; }, 30s))
            << "the service closed none of the program's connections; it answers " << flood->answered();
        ASSERT_LT(std::chrono::steady_clock::now() - ordered, std::chrono::seconds(COUNTDOWN_SECONDS))
            << "the flood held its places after the countdown's zero";
        if (whileFlooding)
            whileFlooding(*flood);

        expectTheAgentActsOnceOnItsOwn(dir, ups, std::chrono::seconds(COUNTDOWN_SECONDS) + 30s);
        std::cout << "the service closed " << flood->closedByServer() << " of the program's connections" << std::endl;
        EXPECT_EQ(agent.stop(SIGTERM, 10s), 0) << agent.output();
    }
};

// Every root program is one user: a churn of root's own on ordinary ports
// must not keep the agent, root's too, out.
TEST_F(RealLook, TheAgentActsOnAZeroInsideOneRootProgramsChurnOfYoungAnswers)
{
    expectTheAgentActsInside([&] {
        return std::make_unique<ConnectionFlood>(ConnectionFlood::localSocket,
                                                 youngAnswersChurn(devicePath(), CHURN_RESET),
                                                 std::vector<std::string>{LOOPBACK}, LOOPBACK, dir.port(),
                                                 2 * PER_USER, 120s);
    });
}

// 128 connections of one root program, each with hundreds of GETs of the
// chart file pipelined and read slowly, each opened again as soon as the
// service closes it: the waiting reconnects take back every place the
// moment it becomes takeable. A fresh client of root, and the agent, must
// still get in.
TEST_F(RealLook, FreshGetsOfRootAndTheAgentGetInWhileOneRootProgramHolds128SlowPipelinedReaders)
{
    expectTheAgentActsInside(
        [&] {
            return std::make_unique<ConnectionFlood>(ConnectionFlood::localSocket, chartFileHold(128 * 1024),
                                                     std::vector<std::string>{LOOPBACK}, LOOPBACK, dir.port(),
                                                     2 * PER_USER, 120s);
        },
        [&](const ConnectionFlood& hold) {
            const TimedGets gets = timeGets(10, clientSocket, LOOPBACK, dir.port(), LOCKED_OUT_AFTER);
            std::cout << "fresh GET /mon of root from an ordinary port while one root program holds 128 slow "
                      << "pipelined readers: " << gets.summary() << "; it holds " << hold.held() << " connections, "
                      << hold.closedByServer() << " closed by the service" << std::endl;
            EXPECT_EQ(gets.unanswered, 0);
        });
}

}  // namespace
