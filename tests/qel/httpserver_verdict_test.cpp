// A request that may change something waits for the verdict on its
// connection's owner without holding the server's event thread: other
// connections are answered meanwhile, the owner is judged once per
// connection on a thread that serves none, an owner the kernel does not show
// is never judged and gets no, and a stop with a connection still waiting
// ends it. CTest runs these on the real kernel and again with the stand-in
// for the kernel's socket diagnostics preloaded (httpserver_verdict.cmake):
// every send held 3 s, none at all, and none with the socket tables hidden.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <future>
#include <iostream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "http_client.h"
#include "qel/net/httpserver.h"
#include "qel/net/privilegedports.h"

namespace {

using Clock = std::chrono::steady_clock;
using testhttp::bodyOf;
using std::chrono::milliseconds;
using std::chrono::seconds;

const std::string KEPT_GET = "GET /read HTTP/1.1\r\nHost: x\r\n\r\n";
const std::string KEPT_POST = "POST /write HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}";
const std::string CLOSING_POST =
    "POST /write HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 2\r\n\r\n{}";

// Asks a verdict for every request but GET and HEAD, judges this process's
// user allowed (the test may hold the judging until let go), and answers
// each request with the verdict and the owner it carries: "yes 0",
// "no none", ...
class VerdictServer : public qel::HttpServer {
public:
    ~VerdictServer() override
    {
        letGo();
        stop();
    }

    bool needsOwnerVerdict(const qel::HttpServerRequest& request) override
    {
        return request.method() != qel::HTTP_METHOD_GET && request.method() != qel::HTTP_METHOD_HEAD;
    }

    bool judgeOwner(uid_t owner) override
    {
        std::unique_lock<std::mutex> lock(fLock);
        fJudged.push_back(owner);
        fJudgingThreads.insert(std::this_thread::get_id());
        fChanged.notify_all();
        fChanged.wait(lock, [this] { return !fHolding; });
        return owner == getuid();
    }

    void handler(qel::HttpServerRequest& request, qel::HttpServerEvent event,
                 qel::HttpServerResponse& response) override
    {
        if (event != qel::HTTP_EVENT_REQUEST)
            return;
        {
            std::lock_guard<std::mutex> lock(fLock);
            fEventThread = std::this_thread::get_id();
        }
        const std::optional<uid_t> owner = request.peer().owner;
        response.sendData(std::string(request.ownerMayAdminister() ? "yes " : "no ") +
                              (owner ? std::to_string(*owner) : "none"),
                          200, "text/plain", nullptr);
    }

    void hold()
    {
        const std::lock_guard<std::mutex> lock(fLock);
        fHolding = true;
    }
    void letGo()
    {
        const std::lock_guard<std::mutex> lock(fLock);
        fHolding = false;
        fChanged.notify_all();
    }
    // Waits 5 s at most for `count` judgements to have begun.
    bool waitJudged(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(fLock);
        return fChanged.wait_for(lock, seconds(5), [&] { return fJudged.size() >= count; });
    }
    std::vector<uid_t> judged()
    {
        const std::lock_guard<std::mutex> lock(fLock);
        return fJudged;
    }
    // Whether an owner was judged on the thread that runs the handlers.
    bool judgedOnTheEventThread()
    {
        const std::lock_guard<std::mutex> lock(fLock);
        return fJudgingThreads.count(fEventThread) != 0;
    }

private:
    std::mutex fLock;
    std::condition_variable fChanged;
    bool fHolding = false;
    std::vector<uid_t> fJudged;
    std::set<std::thread::id> fJudgingThreads;
    std::thread::id fEventThread;
};

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

class VerdictTest : public ::testing::Test {
protected:
    // Whether the stand-in hides every way to the owner: diagnostics absent
    // and the socket tables hidden.
    static bool ownersHidden()
    {
        const char* mode = std::getenv("TAV_SOCK_DIAG");
        return std::getenv("LD_PRELOAD") && mode && std::strstr(mode, ",blind");
    }
    // The answer to a write of this process: its owner found and allowed,
    // or, with every way hidden, neither.
    static std::string ownWrite()
    {
        return ownersHidden() ? std::string("no none") : "yes " + std::to_string(getuid());
    }

    void SetUp() override { server.start(0u); }

    VerdictServer server;
};

TEST_F(VerdictTest, AWriteWaitsForItsVerdictWhileOtherConnectionsAreAnswered)
{
    if (ownersHidden())
        GTEST_SKIP() << "skipped: with every way to the owner hidden nothing is judged";
    testhttp::RawConnection reader(server.port());
    ASSERT_TRUE(reader.send(KEPT_GET));
    ASSERT_EQ(bodyOf(reader.receiveAnswer(5000)).rfind("no ", 0), 0u) << "a read asks no verdict";

    server.hold();
    testhttp::RawConnection writer(server.port());
    ASSERT_TRUE(writer.send(KEPT_POST));
    ASSERT_TRUE(server.waitJudged(1)) << "the write's owner was not judged";
    double worst = 0;
    for (int i = 0; i < 10; ++i) {
        const Clock::time_point asked = Clock::now();
        ASSERT_TRUE(reader.send(KEPT_GET));
        EXPECT_EQ(bodyOf(reader.receiveAnswer(5000)).rfind("no ", 0), 0u);
        worst = std::max(worst, secondsSince(asked));
        EXPECT_EQ(testhttp::get(testhttp::url(server.port(), "/fresh")).status, 200);
    }
    std::cout << "worst kept-alive read while a write waits for its verdict: " << worst << " s\n";
    EXPECT_LT(worst, 1.0);
    EXPECT_EQ(writer.receiveAnswer(200), "(timeout)") << "the write was answered before its verdict";

    server.letGo();
    EXPECT_EQ(bodyOf(writer.receiveAnswer(10000)), ownWrite());
    EXPECT_FALSE(server.judgedOnTheEventThread());
}

TEST_F(VerdictTest, AnOwnerIsJudgedOncePerConnectionAndNeverWhenTheKernelDoesNotShowIt)
{
    testhttp::RawConnection first(server.port());
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(first.send(KEPT_POST));
        EXPECT_EQ(bodyOf(first.receiveAnswer(10000)), ownWrite()) << "write " << i;
    }
    ASSERT_TRUE(first.send(KEPT_GET));
    EXPECT_EQ(bodyOf(first.receiveAnswer(5000)), ownersHidden() ? "no none" : "no " + std::to_string(getuid()))
        << "a read asks no verdict, and gets no yes; the owner found for the write stays the connection's";

    testhttp::RawConnection second(server.port());
    ASSERT_TRUE(second.send(CLOSING_POST));
    EXPECT_EQ(bodyOf(second.receiveToClose(10000)), ownWrite());

    const std::vector<uid_t> judged = server.judged();
    if (ownersHidden()) {
        EXPECT_TRUE(judged.empty()) << "an owner not shown was judged";
    } else {
        EXPECT_EQ(judged, std::vector<uid_t>({getuid(), getuid()})) << "once for each connection";
    }
    EXPECT_FALSE(server.judgedOnTheEventThread());
}

// A connection from a privileged port is in the agent's group without a
// look; a port says only that a program may bind it, so a write there has
// its owner looked up then.
TEST_F(VerdictTest, AWriteFromAPrivilegedPortHasItsOwnerLookedUp)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "skipped: binding a privileged port needs root";
    if (!qel::PrivilegedPorts::ofThisNamespace().isOn())
        GTEST_SKIP() << "skipped: " << qel::PrivilegedPorts::ofThisNamespace().whyOff();
    // Ports from the range the client library takes them from; one another
    // program holds, or one left in TIME_WAIT, is passed over.
    for (unsigned int port = 630; port >= 600; --port) {
        testhttp::RawConnection agent(server.port(), port);
        if (!agent.isOpen())
            continue;
        ASSERT_TRUE(agent.send(KEPT_GET));
        EXPECT_EQ(bodyOf(agent.receiveAnswer(5000)), "no none") << "no owner looked at for a read";
        ASSERT_TRUE(agent.send(KEPT_POST));
        EXPECT_EQ(bodyOf(agent.receiveAnswer(10000)), ownWrite());
        return;
    }
    FAIL() << "no privileged port was free";
}

TEST_F(VerdictTest, AStopWithAWriteWaitingForItsVerdictEndsIt)
{
    if (ownersHidden())
        GTEST_SKIP() << "skipped: with every way to the owner hidden nothing is judged";
    server.hold();
    testhttp::RawConnection waiting(server.port());
    ASSERT_TRUE(waiting.send(KEPT_POST));
    testhttp::RawConnection queued(server.port());
    ASSERT_TRUE(queued.send(KEPT_POST));
    ASSERT_TRUE(server.waitJudged(1));
    // The judgement under way ends once let go; the one queued is never made.
    auto letGo = std::async(std::launch::async, [&] {
        std::this_thread::sleep_for(milliseconds(300));
        server.letGo();
    });
    const Clock::time_point stopping = Clock::now();
    server.stop();
    EXPECT_LT(secondsSince(stopping), 5.0);
    EXPECT_FALSE(server.isRunning());
    const std::string queuedAnswer = queued.receiveToClose(5000);
    EXPECT_TRUE(queuedAnswer.empty() || bodyOf(queuedAnswer).rfind("no", 0) == 0) << queuedAnswer;
    EXPECT_EQ(server.judged().size(), 1u);

    server.start(0u);
    testhttp::RawConnection after(server.port());
    ASSERT_TRUE(after.send(CLOSING_POST));
    EXPECT_EQ(bodyOf(after.receiveToClose(10000)), ownWrite()) << "served again after the restart";
}

}  // namespace
