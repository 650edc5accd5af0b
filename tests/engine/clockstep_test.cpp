#include "engine/clockstep.h"

#include <gtest/gtest.h>

using tarvello::ClockStepDetector;

TEST(ClockStepDetector, TellsHowFarTheWallClockWasSetBetweenTwoReadings)
{
    ClockStepDetector steps;
    const int64_t wall = 1700000000000;
    EXPECT_EQ(steps.step(wall, 5000), 0) << "the first reading has nothing to compare with";
    EXPECT_EQ(steps.step(wall + 3000, 8000), 0);
    EXPECT_EQ(steps.step(wall + 3000 + 3600000 + 3000, 11000), 3600000) << "set ahead";
    EXPECT_EQ(steps.step(wall + 9000 + 3600000, 14000), 0) << "each step is told once";
    EXPECT_EQ(steps.step(wall + 12000, 17000), -3600000) << "set back";
    // A slow or stopped wall clock, as a cycle sees it: a second is a step.
    EXPECT_EQ(steps.step(wall + 12000, 20000), -3000);
    EXPECT_EQ(steps.step(wall + 12000 + 3000 + 999, 23000), 0) << "less than a second of drift is the clocks' own";
}
