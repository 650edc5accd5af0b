// The orders a countdown at zero gives the UPS, and the row that records them.
#include "engine/shutdownorders.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using tarvello::DriverOrder;
using tarvello::ShutdownCause;
using tarvello::ShutdownContext;
using tarvello::shutdownPlan;

// "<order>(<delay>,<flag>,<stand-by>) ... #<row>"
std::string planText(ShutdownCause cause, const ShutdownContext& device)
{
    const tarvello::ShutdownPlan plan = shutdownPlan(cause, device);
    std::string text;
    for (const DriverOrder& order : plan.orders) {
        const char* name = order.kind == DriverOrder::Kind::NightOff ? "nightOff"
                           : order.kind == DriverOrder::Kind::WakeUp ? "wakeUp"
                                                                     : "shutdown";
        text += std::string(name) + "(" + std::to_string(order.delay) + "," + std::to_string(order.flag) + "," +
                std::to_string(order.standBy) + ") ";
    }
    return text + "#" + std::to_string(static_cast<int>(plan.event)) + (plan.withheld ? " withheld" : "");
}

ShutdownContext device()
{
    ShutdownContext context;
    context.policy.devShutTimer = 90;
    context.policy.devStandByKeep = 2;
    context.hasStandBy = true;
    context.nowMs = 1711832421000;
    return context;
}

}  // namespace

TEST(ShutdownPlan, OrdersAndRowOfEachCause)
{
    const ShutdownContext ups = device();
    EXPECT_EQ(planText(ShutdownCause::Manual, ups), "shutdown(90,1,2) #37");
    EXPECT_EQ(planText(ShutdownCause::EndAutonomy, ups), "shutdown(90,0,2) #36");
    EXPECT_EQ(planText(ShutdownCause::LoBattery, ups), "shutdown(90,0,2) #38");
    EXPECT_EQ(planText(ShutdownCause::Failure, ups), "shutdown(90,0,2) #39");
    EXPECT_EQ(planText(ShutdownCause::Scheduled, ups), "shutdown(90,1,2) #40") << "no power-on instant";
    EXPECT_EQ(planText(ShutdownCause::Daskor, ups), "#42") << "the UPS runs its own timed function";
}

TEST(ShutdownPlan, TheModelAndThePolicyDecideWhatIsOrdered)
{
    ShutdownContext noStandBy = device();
    noStandBy.hasStandBy = false;
    EXPECT_EQ(planText(ShutdownCause::EndAutonomy, noStandBy), "shutdown(90,0,0) #36");

    ShutdownContext recordOnly = device();
    recordOnly.policy.devShutEnabled = 0;
    EXPECT_EQ(planText(ShutdownCause::Manual, recordOnly), "#37");
    EXPECT_EQ(planText(ShutdownCause::Scheduled, recordOnly), "#40");

    // A scheduled shutdown that knows its power-on instant programs the
    // night-off and the wake-up first.
    ShutdownContext scheduled = device();
    scheduled.schedule.specific = true;
    scheduled.schedule.utcOn = 1711861200;
    scheduled.noVInput = true;
    EXPECT_EQ(planText(ShutdownCause::Scheduled, scheduled), "nightOff(5,0,0) wakeUp(28779,1,0) shutdown(90,1,2) #40");
}

// While the shutdown of an earlier zero stands in the UPS, a zero is recorded
// and orders nothing: the first order keeps its delay and its flag, and a
// scheduled zero programs no night-off or wake-up over it.
TEST(ShutdownPlan, NothingIsOrderedWhileAnEarlierOrderStands)
{
    ShutdownContext standing = device();
    standing.earlierOrderStands = true;
    standing.schedule.specific = true;
    standing.schedule.utcOn = 1711861200;
    ShutdownContext recordOnly = standing;
    recordOnly.policy.devShutEnabled = 0;
    struct Case {
        ShutdownCause cause;
        const ShutdownContext& device;
        const char* plan;
    };
    const Case cases[] = {
        {ShutdownCause::Manual, standing, "#37 withheld"},
        {ShutdownCause::EndAutonomy, standing, "#36 withheld"},
        {ShutdownCause::LoBattery, standing, "#38 withheld"},
        {ShutdownCause::Failure, standing, "#39 withheld"},
        {ShutdownCause::Scheduled, standing, "#40 withheld"},
        // Nothing to withhold: the UPS times a Daskor order itself, and a
        // policy that orders nothing orders nothing either way.
        {ShutdownCause::Daskor, standing, "#42"},
        {ShutdownCause::LoBattery, recordOnly, "#38"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(planText(c.cause, c.device), c.plan) << c.cause;
}
