#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/sandbox.h"

// Readies an install directory for the main road: the agent's test build as
// "haltsvc" (only it ever runs here) and the simulated UPS MAIN_ROAD_UPS.
void stageMainRoad(sandbox::InstallDir& dir, sandbox::SimulatedUps& ups);

// The main road end to end, in an install directory whose service already
// answers and holds the agent's test build as "haltsvc": the UPS "SIM1200001"
// is set to cut at once on battery, with a user command; the agent starts,
// the mains fail, and exactly one UPS shutdown order, one run of the user's
// command and one shutdown of the computer must follow. Reports through
// gtest's assertions; stops the agent itself.
void expectMainRoadEndsInItsPowerAction(sandbox::InstallDir& dir, sandbox::SimulatedUps& ups);

// The same road, with the agent already running (started by the test, maybe
// before the service): a manual shutdown of the UPS, ordered through the
// service, must lead to the same one order, one command and one shutdown.
void expectManualShutdownEndsInItsPowerAction(sandbox::InstallDir& dir, sandbox::SimulatedUps& ups);

// The manual road in two steps, for a test that holds the service's
// connections in between, with the agent already running: the first orders
// a manual shutdown whose countdown runs `seconds`; the second sends no
// request of its own and expects, within `limit`, the one UPS order, the
// one run of the user's command and the one shutdown of the computer that
// follow the countdown's zero.
void orderManualShutdown(sandbox::InstallDir& dir, int seconds);
void expectTheAgentActsOnceOnItsOwn(const sandbox::InstallDir& dir, const sandbox::SimulatedUps& ups,
                                    std::chrono::seconds limit);

// The same road from a Daskor order, with the agent already running: the
// UPS takes the order and times it, so a cancel right after it is answered
// 409 and stops nothing, and the countdown's zero leads to one run of the
// user's command and one shutdown; the engine orders the UPS nothing more.
void expectDaskorCancelledAtOnceEndsInItsPowerAction(sandbox::InstallDir& dir, sandbox::SimulatedUps& ups);

// The whole text of a file; empty when there is none.
std::string readWholeFile(const std::string& path);

// The UPS the main road drives.
extern const char* const MAIN_ROAD_UPS;

// A test's install directory with the main road staged; startService()
// starts the service there and waits until it answers. It is stopped at the
// end of the test, and must end with status 0.
class MainRoadServiceTest : public ::testing::Test {
protected:
    // With `environment` added to the test's ("NAME=value" each).
    void startService(const std::vector<std::string>& environment = {});
    void TearDown() override;

    sandbox::InstallDir dir;
    sandbox::SimulatedUps ups{dir};
    std::optional<sandbox::Program> service;
};
