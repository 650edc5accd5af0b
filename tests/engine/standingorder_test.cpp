/*
 * Checks when StandingOrder counts a shutdown order as still standing in the UPS. After
 * given(delay in seconds, time in ms), the order stands until its delay runs out. A connected
 * reading that shows the UPS's shutdown timer running lifts that limit, and the order then stands
 * until a connected reading shows the timer stopped. Readings taken while disconnected change
 * nothing, a timer first seen after the delay has passed brings nothing back, and each given()
 * starts afresh.
 */
#include "engine/standingorder.h"

#include <gtest/gtest.h>

#include <vector>

using tarvello::Device;
using tarvello::StandingOrder;

namespace {

// Sets only the two flags the order looks at; every other field keeps Device's defaults.
Device reading(bool connected, bool timerRuns)
{
    Device device;
    device.flags.connected = connected;
    device.flags.shutdownTimerActive = timerRuns;
    return device;
}

// Whether an order of 90 s given at 0 still stands after the readings, at
// the time asked.
TEST(StandingOrder, StandsUntilTheUpsTimerWasSeenToStopOrForItsDelayWhenNeverSeen)
{
    struct Read {
        int64_t atMs;
        bool connected;
        bool timerRuns;
    };
    struct Case {
        const char* what;
        std::vector<Read> readings;
        int64_t askedAtMs;
        bool stands;
    };
    // Times are milliseconds after the order given at 0 with 90 s, so 90000 is the first instant
    // past its delay: asked at 89999 the order stands, and at 90000 it no longer does.
    const Case cases[] = {
        {"no reading yet, within the delay", {}, 89999, true},
        {"no reading, the delay passed", {}, 90000, false},
        {"the timer never shown, within the delay", {{3000, true, false}, {6000, true, false}}, 89999, true},
        {"the timer shown: its delay no longer counts", {{3000, true, true}}, 600000, true},
        {"the timer shown, then stopped", {{3000, true, true}, {6000, true, false}}, 6000, false},
        {"shown and gone before the delay passed", {{3000, true, true}, {30000, true, false}}, 30001, false},
        {"a reading while disconnected tells nothing", {{3000, true, true}, {6000, false, false}}, 600000, true},
        {"the timer first shown late in the delay", {{3000, true, false}, {87000, true, true}}, 200000, true},
        {"shown only after the order was gone", {{90000, true, false}, {93000, true, true}}, 93000, false},
    };
    for (const Case& c : cases) {
        StandingOrder order;
        order.given(90, 0);
        for (const Read& r : c.readings)
            order.reading(reading(r.connected, r.timerRuns), r.atMs);
        EXPECT_EQ(order.stands(c.askedAtMs), c.stands) << c.what;
    }
}

TEST(StandingOrder, NoneStandsBeforeAnOrderAndANewOrderStandsAfresh)
{
    StandingOrder order;
    order.reading(reading(true, true), 0);
    EXPECT_FALSE(order.stands(0)) << "a timer without an order of the engine's";
    order.given(10, 0);
    order.reading(reading(true, true), 3000);
    order.reading(reading(true, false), 6000);
    ASSERT_FALSE(order.stands(6000));
    // A new order at 9000 ms with 10 s stands until 9000 + 10 × 1000 = 19000 ms, whatever the
    // earlier order's timer did.
    order.given(10, 9000);
    EXPECT_TRUE(order.stands(18999)) << "the next zero's order";
    EXPECT_FALSE(order.stands(19000));
}

}  // namespace
