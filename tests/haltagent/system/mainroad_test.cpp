// The main road end to end: the service with a simulated UPS and the agent's
// test build, whose power control only records, in one staged install
// directory. A mains failure with the countdown set to end at once must lead
// to exactly one UPS shutdown order, one run of the user's command and one
// shutdown of the computer.
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include "mainroad.h"
#include "support/sandbox.h"
#include "support/wait_until.h"

namespace {

using namespace std::chrono_literals;

TEST(MainRoad, AMainsFailureEndsInOneUpsOrderOneCommandAndOneComputerShutdown)
{
    sandbox::InstallDir dir;
    // Only the test build of the agent ever runs here.
    sandbox::SimulatedUps ups(dir);
    stageMainRoad(dir, ups);

    sandbox::Program service(dir, "tavsvc");
    // Connecting asks the service for its API version: it must be listening.
    ASSERT_TRUE(sandbox::waitForService(dir, service)) << service.output();
    expectMainRoadEndsInItsPowerAction(dir, ups);
    EXPECT_EQ(service.stop(SIGTERM, 10s), 0) << service.output();
}

using MainRoadWithService = MainRoadServiceTest;

// A Daskor order cancelled at once: the UPS switches off when its own timer
// ends, so the computer must be shut down before, cancel or not.
TEST_F(MainRoadWithService, ADaskorOrderCancelledAtOnceStillEndsInOneComputerShutdown)
{
    ASSERT_NO_FATAL_FAILURE(startService());
    expectDaskorCancelledAtOnceEndsInItsPowerAction(dir, ups);
}

size_t countOf(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// At boot the agent may start before the service. It waits for it, says so
// once with the address, in its log and on the terminal, and protects the
// computer once the service answers.
TEST(MainRoad, AnAgentStartedBeforeTheServiceWaitsForItAndThenProtects)
{
    sandbox::InstallDir dir;
    sandbox::SimulatedUps ups(dir);
    stageMainRoad(dir, ups);
    const std::string address = "http://localhost:" + std::to_string(dir.port());
    const std::string absent = "The service at " + address + " does not answer; trying again every 3 s";

    sandbox::Program agent(dir, "haltsvc");
    ASSERT_TRUE(waitUntil([&] { return agent.output().find(absent) != std::string::npos; }, 60s))
        << agent.output() << readWholeFile(dir.file("log/haltsvc.log"));
    // The service comes ten seconds later: a few more ticks find nobody.
    std::this_thread::sleep_for(10s);
    ASSERT_TRUE(agent.isRunning()) << agent.output();

    sandbox::Program service(dir, "tavsvc");
    ASSERT_TRUE(sandbox::waitForService(dir, service)) << service.output();
    expectManualShutdownEndsInItsPowerAction(dir, ups);

    const std::string log = readWholeFile(dir.file("log/haltsvc.log"));
    EXPECT_EQ(countOf(log, "[ERROR] {haltsvc} ShutService: <start> " + absent + "\n"), 1u) << log;
    EXPECT_EQ(countOf(log, "does not answer"), 1u) << log;
    EXPECT_EQ(countOf(log, "The service at " + address + " answers.\n"), 1u) << log;
    EXPECT_EQ(log.find("Error calling devices"), std::string::npos) << log;
    EXPECT_EQ(countOf(agent.output(), absent), 1u) << agent.output();
    EXPECT_EQ(agent.stop(SIGTERM, 10s), 0) << agent.output();
    EXPECT_EQ(service.stop(SIGTERM, 10s), 0) << service.output();
}

}  // namespace
