// Port 4470 is not privileged: while root's service is not running, any user
// of the computer may run a copy of it there, with a policy of their own.
// Root's agent must act on nothing such a service tells (no command run, no
// shutdown) and say why in its log, and act again once root's service is
// back. As root (it runs nobody's service); it says that it skipped
// otherwise.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "http_client.h"
#include "mainroad.h"
#include "support/sandbox.h"
#include "support/wait_until.h"
#include "userprograms.h"

namespace {

using namespace std::chrono_literals;

// The agent reads every 3 s: this is several of its ticks.
constexpr auto TICKS_AT_ZERO = 10s;

TEST(ImpostorService, TheAgentActsOnNothingOfAnotherUsersServiceAndSaysWhyThenActsForRoots)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "skipped: only root can run another user's service beside root's agent";
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const std::string named = "is run by user nobody (uid " + std::to_string(nobody->pw_uid) + ")";

    sandbox::InstallDir dir;
    sandbox::SimulatedUps ups(dir);
    stageMainRoad(dir, ups);
    sandbox::InstallDir theirs;
    sandbox::SimulatedUps theirUps(theirs);
    theirUps.write({sandbox::SimulatedUps::device(MAIN_ROAD_UPS)});
    ServiceOfUser impostor(theirs, "nobody", dir.port());
    const auto answers = [&] { return testhttp::request("GET", testhttp::url(dir.port(), "/mon")).status == 200; };
    ASSERT_TRUE(waitUntil(answers, 30s)) << readWholeFile(theirs.file("log/tavsvc.out"));

    // The agent's port answers with nobody's service: its policy, its zero.
    sandbox::Program agent(dir, "haltsvc");
    ASSERT_NO_FATAL_FAILURE(orderManualShutdown(dir, 1));
    ASSERT_TRUE(impostor.isRunning()) << readWholeFile(theirs.file("log/tavsvc.out"));
    const auto toldWhy = [&] { return readWholeFile(dir.file("log/haltsvc.log")).find(named) != std::string::npos; };
    ASSERT_TRUE(waitUntil(toldWhy, 30s)) << readWholeFile(dir.file("log/haltsvc.log"));
    std::this_thread::sleep_for(TICKS_AT_ZERO);
    EXPECT_EQ(readWholeFile(dir.file("power.log")), "") << "shut down for another user's service";
    EXPECT_EQ(readWholeFile(dir.file("marker")), "") << "ran another user's command";
    const std::string log = readWholeFile(dir.file("log/haltsvc.log"));
    EXPECT_NE(log.find("[ERROR]"), std::string::npos) << log;

    // Root's service back on the port: the agent acts on its zero.
    EXPECT_EQ(impostor.stop(), 0) << readWholeFile(theirs.file("log/tavsvc.out"));
    sandbox::Program service(dir, "tavsvc");
    ASSERT_TRUE(sandbox::waitForService(dir, service)) << service.output();
    ASSERT_NO_FATAL_FAILURE(orderManualShutdown(dir, 1));
    ASSERT_NO_FATAL_FAILURE(expectTheAgentActsOnceOnItsOwn(dir, ups, 30s));
    EXPECT_NE(readWholeFile(dir.file("log/haltsvc.log")).find("is run by root or this agent's user again"),
              std::string::npos);
    EXPECT_EQ(agent.stop(SIGTERM, 10s), 0) << agent.output();
    EXPECT_EQ(service.stop(SIGTERM, 10s), 0) << service.output();
}

}  // namespace
