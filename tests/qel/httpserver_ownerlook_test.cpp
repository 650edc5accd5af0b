// The server's event thread never waits for the kernel's socket diagnostics:
// with every diagnostics send held 3 s (as another user's dumps hold an old
// kernel's mutex) or no diagnostics at all, kept-alive readers are answered
// at once, a connection from a privileged port is known without a look, a
// fresh one's owner is found in the kernel's socket table instead, the stop
// is bounded, and the start tells which way owners are found. With the
// socket table hidden too, a fresh connection waits for its look a second at
// most and its owner is not shown. The stand-in for the kernel is preloaded
// by CTest (httpserver_ownerlook.cmake), which says which mode.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http_client.h"
#include "qel/net/httpserver.h"
#include "qel/net/privilegedports.h"
#include "support/wait_until.h"

namespace {

using Clock = std::chrono::steady_clock;
using testhttp::bodyOf;
using std::chrono::milliseconds;
using std::chrono::seconds;

const std::string KEPT_GET = "GET /group HTTP/1.1\r\nHost: x\r\n\r\n";
const std::string CLOSING_GET = "GET /group HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";

// Answers every request with the group the server found for its connection,
// and keeps the warnings it is told.
class GroupServer : public qel::HttpServer {
public:
    ~GroupServer() override { stop(); }

    void handler(qel::HttpServerRequest& request, qel::HttpServerEvent event,
                 qel::HttpServerResponse& response) override
    {
        if (event == qel::HTTP_EVENT_REQUEST)
            response.sendData(request.peer().group, 200, "text/plain", nullptr);
    }
    void serverWarning(const std::string& text) override
    {
        std::lock_guard<std::mutex> guard(fLock);
        fWarnings.push_back(text);
    }
    // The warnings about the owner look (not about the privileged ports,
    // which the computer's settings decide).
    std::vector<std::string> warnings()
    {
        std::lock_guard<std::mutex> guard(fLock);
        std::vector<std::string> found;
        for (const std::string& text : fWarnings) {
            if (text.find("owners of local connections") != std::string::npos)
                found.push_back(text);
        }
        return found;
    }

private:
    std::mutex fLock;
    std::vector<std::string> fWarnings;
};

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

class OwnerLookTest : public ::testing::Test {
protected:
    // The stand-in's mode this run was started with.
    static bool diagnostics(const char* mode)
    {
        const char* chosen = std::getenv("TAV_SOCK_DIAG");
        return chosen && std::strcmp(chosen, mode) == 0 && std::getenv("LD_PRELOAD");
    }
    // The group of this process's own connections, found in the table.
    static std::string ownGroup() { return "user " + std::to_string(getuid()); }

    GroupServer server;
};

// A reader on a kept-alive connection is answered within a second every
// quarter of a second while a fresh local connection arrives every 0.2 s,
// each with a look held 3 s; those are answered too, their owner found in
// the socket table.
TEST_F(OwnerLookTest, SlowLookHoldsNoReaderUp)
{
    if (!diagnostics("slow"))
        GTEST_SKIP() << "skipped: needs the socket-diagnostics stand-in preloaded in slow mode (CTest does it)";
    const Clock::time_point starting = Clock::now();
    server.start(0u);
    EXPECT_LT(secondsSince(starting), 1.0) << "the start does not wait for the look";

    testhttp::RawConnection reader(server.port());
    ASSERT_TRUE(reader.send(KEPT_GET));
    // Its owner is found in the socket table, whose reading may take long
    // where thousands of sockets wait in TIME_WAIT: then it is not shown.
    const std::string readerGroup = bodyOf(reader.receiveAnswer(5000));
    EXPECT_TRUE(readerGroup == ownGroup() || readerGroup == "user not shown") << readerGroup;

    std::atomic<bool> churning{true};
    std::atomic<int> freshAnswered{0};
    std::atomic<int> freshOpened{0};
    std::thread churn([&] {
        std::vector<std::thread> fresh;
        while (churning) {
            ++freshOpened;
            fresh.emplace_back([&] {
                const std::string answer = testhttp::exchange(server.port(), CLOSING_GET, 5000);
                freshAnswered += answer.rfind("HTTP/1.1 200", 0) == 0;
            });
            std::this_thread::sleep_for(milliseconds(200));
        }
        for (std::thread& one : fresh)
            one.join();
    });
    double worst = 0;
    for (int i = 0; i < 12; ++i) {
        const Clock::time_point asked = Clock::now();
        ASSERT_TRUE(reader.send(KEPT_GET));
        const std::string answer = reader.receiveAnswer(5000);
        worst = std::max(worst, secondsSince(asked));
        EXPECT_EQ(bodyOf(answer), readerGroup) << "decided once, when it was accepted";
        std::this_thread::sleep_for(milliseconds(250));
    }
    churning = false;
    churn.join();
    std::cout << "worst kept-alive read " << worst << " s\n";
    EXPECT_LT(worst, 1.0);
    EXPECT_EQ(freshAnswered, freshOpened) << "every fresh connection answered within 5 s";

    // The start's own question was held too: said once, with the way owners
    // are found instead.
    ASSERT_TRUE(waitUntil([&] { return !server.warnings().empty(); }, seconds(5)));
    EXPECT_EQ(server.warnings().size(), 1u);
    EXPECT_NE(server.warnings().front().find("did not tell the owner"), std::string::npos)
        << server.warnings().front();
    EXPECT_NE(server.warnings().front().find("found in the kernel's socket table"), std::string::npos)
        << server.warnings().front();
}

// A connection from a port below the kernel's unprivileged-port threshold is
// in the group of its own at once, with every look held 3 s.
TEST_F(OwnerLookTest, APrivilegedPortNeedsNoLook)
{
    if (!diagnostics("slow"))
        GTEST_SKIP() << "skipped: needs the socket-diagnostics stand-in preloaded in slow mode (CTest does it)";
    if (geteuid() != 0)
        GTEST_SKIP() << "skipped: binding a privileged port needs root";
    if (!qel::PrivilegedPorts::ofThisNamespace().isOn())
        GTEST_SKIP() << "skipped: " << qel::PrivilegedPorts::ofThisNamespace().whyOff();
    server.start(0u);
    int answered = 0;
    // Ports from the range the client library takes them from; one
    // another program holds, or one left in TIME_WAIT, is passed over.
    for (unsigned int port = 630; port >= 600 && answered < 10; --port) {
        testhttp::RawConnection agent(server.port(), port);
        if (!agent.isOpen())
            continue;
        const Clock::time_point asked = Clock::now();
        ASSERT_TRUE(agent.send(CLOSING_GET));
        EXPECT_EQ(bodyOf(agent.receiveToClose(5000)), "privileged port") << "from port " << port;
        EXPECT_LT(secondsSince(asked), 1.0) << "from port " << port;
        ++answered;
    }
    EXPECT_EQ(answered, 10);
}

// A stop waits for the look's thread held in the kernel about a second, and
// a restart serves again at once.
TEST_F(OwnerLookTest, StopIsBoundedWhileTheLookIsHeld)
{
    if (!diagnostics("slow"))
        GTEST_SKIP() << "skipped: needs the socket-diagnostics stand-in preloaded in slow mode (CTest does it)";
    server.start(0u);
    testhttp::RawConnection waiting(server.port());
    ASSERT_TRUE(waiting.send(CLOSING_GET));
    // Its look is held now, as the start's is.
    std::this_thread::sleep_for(milliseconds(100));
    const Clock::time_point stopping = Clock::now();
    server.stop();
    const double stopped = secondsSince(stopping);
    std::cout << "stop took " << stopped << " s\n";
    EXPECT_LT(stopped, 2.5) << "a held send lasts 3 s; the stop waits about 1 s for it";
    EXPECT_FALSE(server.isRunning());

    server.start(0u);
    testhttp::RawConnection after(server.port());
    ASSERT_TRUE(after.send(CLOSING_GET));
    EXPECT_EQ(bodyOf(after.receiveToClose(5000)).rfind("user ", 0), 0u);
}

// Without socket diagnostics every local connection's owner is found in the
// socket table at once, and the start says so, once; with the table hidden
// too, every local connection is "user not shown" at once, and the start
// says so and what it means.
TEST_F(OwnerLookTest, AbsentDiagnosticsAreToldAtTheStart)
{
    struct Case {
        const char* mode;
        std::string group;
        const char* said;
        const char* meaning;
    };
    const Case cases[] = {
        {"absent", ownGroup(), "found in the kernel's socket table", "socket diagnostics cannot be opened"},
        {"absent,blind", "user not shown", "socket table (tcp and tcp6 of /proc/net) did not show it",
         "other than the shutdown agent's share one group"},
    };
    const auto run =
        std::find_if(std::begin(cases), std::end(cases), [](const Case& c) { return diagnostics(c.mode); });
    if (run == std::end(cases))
        GTEST_SKIP() << "skipped: needs the socket-diagnostics stand-in preloaded in absent mode (CTest does it)";
    server.start(0u);
    ASSERT_TRUE(waitUntil([&] { return !server.warnings().empty(); }, seconds(5)));
    const Clock::time_point asked = Clock::now();
    EXPECT_EQ(bodyOf(testhttp::exchange(server.port(), CLOSING_GET, 5000)), run->group);
    EXPECT_LT(secondsSince(asked), 1.0) << "nothing to wait for";
    std::this_thread::sleep_for(milliseconds(1500));
    const std::vector<std::string> warnings = server.warnings();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings.front().find("socket diagnostics cannot be opened"), std::string::npos) << warnings.front();
    EXPECT_NE(warnings.front().find(run->said), std::string::npos) << warnings.front();
    EXPECT_NE(warnings.front().find(run->meaning), std::string::npos) << warnings.front();
}

}  // namespace
