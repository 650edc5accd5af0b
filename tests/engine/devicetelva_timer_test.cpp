// The engine on its real timer: the cycles run on the timer's thread, which
// owns the database connection, across a stop and a start.
#include <gtest/gtest.h>

#include <chrono>

#include "engine_fixture.h"
#include "support/wait_until.h"

namespace {

using namespace std::chrono_literals;

const char* const kUps = "SIM1200001";

class DeviceTelvaTimerTest : public EngineFixture {};

TEST_F(DeviceTelvaTimerTest, CyclesOnTheTimersThreadWriteThroughStopAndRestart)
{
    ups.write({ups.device(kUps)});
    tarvello::DeviceTelvaSetup setup = manualSetup();
    setup.clock = nullptr;      // the wall clock: cycles 1 s apart stamp rows of their own second
    setup.tickInterval = 1000;  // the real 3 s, shortened
    tarvello::DeviceTelva& telva = makeEngine(setup);
    const auto hourRows = [&] { return telva.deviceLogHour(kUps).size(); };

    telva.start();
    // Cycles 1 s apart; a loaded machine stretches them, a timer that does
    // not run never brings one.
    ASSERT_TRUE(waitUntil([&] { return hourRows() >= 2; }, 30s));
    tarvello::TavConfig general;
    general.theme = 5;
    telva.updTarvelloConfig(&general);
    const auto stopping = std::chrono::steady_clock::now();
    telva.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, 2s) << "stop waits for one cycle at most";
    EXPECT_EQ(count("HISTLOGHOUR"), static_cast<long long>(hourRows()));
    EXPECT_EQ(count("TAVCFG", "theme = 5"), 1);

    // A new timer thread makes its own connection and writes on.
    const size_t before = hourRows();
    telva.start();
    ASSERT_TRUE(waitUntil([&] { return hourRows() > before; }, 30s));
    telva.stop();
    EXPECT_EQ(count("HISTLOGHOUR"), static_cast<long long>(hourRows()));
    EXPECT_TRUE(logLines("[ERROR]").empty()) << logLines("[ERROR]").front();
}

}  // namespace
