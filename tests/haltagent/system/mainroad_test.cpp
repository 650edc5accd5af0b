// The main road end to end: the service with a simulated UPS and the agent's
// test build, whose power control only records, in one staged install
// directory. A mains failure with the countdown set to end at once must lead
// to exactly one UPS shutdown order, one run of the user's command and one
// shutdown of the computer.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "mainroad.h"
#include "support/sandbox.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(MainRoad, AMainsFailureEndsInOneUpsOrderOneCommandAndOneComputerShutdown)
{
    sandbox::InstallDir dir;
    // Only the test build of the agent ever runs here.
    fs::copy_file(HALTSVC_RECORDING, dir.file("haltsvc"), fs::copy_options::overwrite_existing);
    sandbox::SimulatedUps ups(dir);
    ups.write({sandbox::SimulatedUps::device(MAIN_ROAD_UPS)});

    sandbox::Program service(dir, "tavsvc");
    // Connecting asks the service for its API version: it must be listening.
    ASSERT_TRUE(sandbox::waitForService(dir, service)) << service.output();
    expectMainRoadEndsInItsPowerAction(dir, ups);
    EXPECT_EQ(service.stop(SIGTERM, 10s), 0) << service.output();
}

}  // namespace
