/*
 * Tests the shutdown countdowns: a single Regressive that runs down from a length in milliseconds
 * measured against a start tick, and a RegressiveCounter holding one such countdown per cause,
 * whose deciding countdown is the active one with the least time left. Most tests drive the
 * tick-taking forms startAt and updateAt, so the arithmetic is exact; only
 * OperationsOverAllCountdowns sleeps on the real clock. Text, JSON and virtual-table order are
 * pinned as well, and counterWith builds counters from a list of starts.
 */
#include "model/countdown.h"

#include <chrono>
#include <sstream>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "model/record_support.h"

using namespace tarvello;

namespace {

// The cause is held as a 32-bit integer, and the text and JSON forms print it as that plain
// number.
static_assert(std::is_same_v<std::underlying_type_t<ShutdownCause>, int32_t>);
// Table pointer, cause, active, initial, value, max, inShutdown, naturally aligned.
static_assert(sizeof(Regressive) == 48);

using Start = std::pair<ShutdownCause, unsigned long>;

// A counter after starting the given countdowns.
RegressiveCounter counterWith(const std::vector<Start>& starts)
{
    // Starts go through start, which takes no tick, so these lengths are compared with each other
    // rather than with fixed ticks.
    RegressiveCounter counter;
    for (const auto& [cause, length] : starts) {
        counter.start(cause, length);
    }
    return counter;
}

std::string printed(ShutdownCause cause)
{
    // Goes through operator<<, which is checked apart from causeAsStr.
    std::ostringstream out;
    out << cause;
    return out.str();
}

void expectIdle(const Regressive& countdown)
{
    // The idle state that reset leaves, and that a fresh countdown starts in: value -1 both stored
    // and reported, zero max and initial, and no shutdown mark.
    EXPECT_FALSE(countdown.isActive());
    EXPECT_EQ(countdown.storedValue(), -1);
    EXPECT_EQ(countdown.value(), -1);
    EXPECT_EQ(countdown.max(), 0U);
    EXPECT_EQ(countdown.initial(), 0U);
    EXPECT_FALSE(countdown.inShutdown());
}

}  // namespace

TEST(ShutdownCause, NamesAndNumbers)
{
    // Index equals cause number, from 0 for None up to 6 for Daskor.
    const char* const names[] = {"None", "Manual", "EndAutonomy", "LoBattery", "Failure", "Scheduled", "Daskor"};
    for (int32_t value = 0; value <= 6; ++value) {
        const auto cause = static_cast<ShutdownCause>(value);
        EXPECT_EQ(printed(cause), names[value]);
        EXPECT_EQ(Regressive(cause).causeAsStr(), names[value]);
    }
    // Values outside 0..6, negatives included, print as their decimal number through both
    // causeAsStr and <<.
    EXPECT_EQ(Regressive(static_cast<ShutdownCause>(12)).causeAsStr(), "12");
    EXPECT_EQ(printed(static_cast<ShutdownCause>(-1)), "-1");
}

TEST(Countdowns, VirtualOperationsInSlotOrder)
{
    using R = Regressive;
    // Each list gives member functions in the order their virtual slots must follow from slot four
    // on; moving a virtual declaration in the header changes the slots and fails this.
    expectSlotsFromFour({vtableSlot(&R::start), vtableSlot(&R::disable), vtableSlot(&R::enable), vtableSlot(&R::reset),
                         vtableSlot(&R::update), vtableSlot(&R::operator=), vtableSlot(&R::value),
                         vtableSlot(&R::cause), vtableSlot(&R::causeAsStr), vtableSlot(&R::fromJson),
                         vtableSlot(&R::toJson)});
    using C = RegressiveCounter;
    using PerCause = void (C::*)(ShutdownCause);
    using All = void (C::*)();
    // Overloads need a cast to pick one; each per-cause form sits directly before its all-causes
    // twin.
    expectSlotsFromFour({vtableSlot(&C::operator=), vtableSlot(static_cast<bool (C::*)(ShutdownCause) const>(&C::isActive)),
                         vtableSlot(static_cast<bool (C::*)() const>(&C::isActive)),
                         vtableSlot(static_cast<bool (C::*)(ShutdownCause) const>(&C::isZero)),
                         vtableSlot(static_cast<bool (C::*)() const>(&C::isZero)), vtableSlot(&C::start),
                         vtableSlot(static_cast<PerCause>(&C::reset)), vtableSlot(static_cast<All>(&C::reset)),
                         vtableSlot(static_cast<PerCause>(&C::disable)), vtableSlot(static_cast<All>(&C::disable)),
                         vtableSlot(static_cast<PerCause>(&C::enable)), vtableSlot(static_cast<All>(&C::enable)),
                         vtableSlot(&C::update), vtableSlot(&C::value), vtableSlot(&C::inShutdown),
                         vtableSlot(&C::setInShutdown)});
}

TEST(Regressive, RunsDownFromTheTickOfItsStart)
{
    Regressive countdown(ShutdownCause::Failure);
    expectIdle(countdown);

    // Length 1000 ms starting at tick 50000: max takes the length and initial the start tick.
    countdown.startAt(1000, 50000);
    EXPECT_TRUE(countdown.isActive());
    EXPECT_EQ(countdown.value(), 1000);
    EXPECT_EQ(countdown.toString(), "active=1,cause=4,value=1000,max=1000,initial=50000,inShutdown=0\n");

    // The value is the length minus the elapsed time: 1000 - (50400 - 50000) = 600.
    countdown.updateAt(50400);
    EXPECT_EQ(countdown.value(), 600);
    // A running countdown is never restarted.
    countdown.startAt(9000, 50500);
    EXPECT_EQ(countdown.max(), 1000U);
    EXPECT_EQ(countdown.initial(), 50000U);

    // 1000 - 2000 would give -1000; the value stops at 0, and a later update, even one with an
    // earlier tick, leaves it there.
    countdown.updateAt(52000);
    EXPECT_EQ(countdown.value(), 0);
    countdown.updateAt(40000);
    EXPECT_EQ(countdown.value(), 0);
    // Nor is one that stands at zero.
    countdown.startAt(9000, 60000);
    EXPECT_EQ(countdown.value(), 0);
    EXPECT_TRUE(countdown.isActive());

    // reset returns to idle but keeps the cause given at construction.
    countdown.reset();
    expectIdle(countdown);
    EXPECT_EQ(countdown.cause(), ShutdownCause::Failure);
}

TEST(Regressive, ZeroLengthExpiresAtOnce)
{
    Regressive countdown(ShutdownCause::Manual);
    // A zero length is active and at zero at once, and no update raises it.
    countdown.startAt(0, 1000);
    EXPECT_TRUE(countdown.isActive());
    EXPECT_EQ(countdown.value(), 0);
    countdown.updateAt(500);
    EXPECT_EQ(countdown.value(), 0);
}

TEST(Regressive, ClockSetBackGivesMoreThanTheLength)
{
    Regressive countdown(ShutdownCause::Manual);
    countdown.startAt(1000, 10000);
    // Elapsed time is negative here: 1000 - (9000 - 10000) = 2000, more than the length, since
    // only the lower end is held at 0.
    countdown.updateAt(9000);
    EXPECT_EQ(countdown.value(), 2000);
}

TEST(Regressive, SuspendedTimeIsNotPaused)
{
    Regressive countdown(ShutdownCause::Scheduled);
    countdown.startAt(5000, 1000);
    // disable hides the value as -1 but keeps the stored 5000, and updates while inactive do not
    // touch it.
    countdown.disable();
    EXPECT_EQ(countdown.value(), -1);
    EXPECT_EQ(countdown.storedValue(), 5000);
    countdown.updateAt(3000);  // inactive: unchanged
    EXPECT_EQ(countdown.storedValue(), 5000);

    countdown.enable();
    EXPECT_EQ(countdown.value(), 5000);
    // The suspended time still counts: 5000 - (4000 - 1000) = 2000.
    countdown.updateAt(4000);
    EXPECT_EQ(countdown.value(), 2000);

    // Suspended, start begins anew.
    countdown.disable();
    countdown.startAt(700, 9000);
    EXPECT_EQ(countdown.value(), 700);
    EXPECT_EQ(countdown.initial(), 9000U);
}

TEST(Regressive, JsonForms)
{
    Regressive reset(ShutdownCause::EndAutonomy);
    Regressive started(ShutdownCause::Manual);
    started.startAt(120000, 77);
    Regressive suspended(ShutdownCause::Daskor);
    suspended.startAt(5000, 77);
    suspended.disable();
    Regressive expired(ShutdownCause::LoBattery);
    expired.startAt(0, 77);
    Regressive reEnabled(ShutdownCause::Failure);
    reEnabled.enable();

    // A suspended countdown still writes active 1 and its stored value, while a reset one, even
    // after enable, writes only its cause and value -1.
    const std::pair<const Regressive*, const char*> cases[] = {
        {&reset, R"({"cause":2,"value":-1})"},
        {&started, R"({"active":1,"cause":1,"value":120000})"},
        {&suspended, R"({"active":1,"cause":6,"value":5000})"},
        {&expired, R"({"active":1,"cause":3,"value":0})"},
        {&reEnabled, R"({"cause":4,"value":-1})"},
    };
    for (const auto& [countdown, json] : cases) {
        EXPECT_EQ(jsonText(countdown->toJson()), json);
    }
}

TEST(Regressive, ReadFromJson)
{
    // Each of these three spellings of true marks the countdown active.
    for (const char* active : {"1", "true", "\"TRUE\""}) {
        Regressive countdown;
        // The earlier start is overwritten whole; fromJson keeps neither max nor initial.
        countdown.startAt(100, 5);
        countdown.fromJson(parseObject(std::string(R"({"cause":4,"value":5000,"active":)") + active + "}"));
        EXPECT_EQ(countdown.cause(), ShutdownCause::Failure);
        EXPECT_TRUE(countdown.isActive());
        EXPECT_EQ(countdown.value(), 5000);
        EXPECT_EQ(countdown.max(), 0U);
        EXPECT_EQ(countdown.initial(), 0U);
        // With initial read back as 0, update measures from tick 0, so the elapsed time exceeds
        // 5000 and the value falls to 0.
        countdown.update();
        EXPECT_EQ(countdown.value(), 0);
    }

    Regressive countdown;
    // The cause may come as a numeric string; value -1 with no active key reads as inactive.
    countdown.fromJson(parseObject(R"({"cause":"3","value":-1,"inShutdown":1})"));
    EXPECT_EQ(countdown.cause(), ShutdownCause::LoBattery);
    EXPECT_FALSE(countdown.isActive());
    EXPECT_TRUE(countdown.inShutdown());
    // Missing keys read as 0, not as the idle defaults: the stored value becomes 0 rather than -1.
    countdown.fromJson(parseObject("{}"));
    EXPECT_EQ(countdown.cause(), ShutdownCause::None);
    EXPECT_EQ(countdown.storedValue(), 0);

    // A started countdown reads back as itself, less max and initial.
    Regressive started(ShutdownCause::Manual);
    started.startAt(120000, 77);
    Regressive read;
    read.fromJson(started.toJson());
    EXPECT_EQ(jsonText(read.toJson()), jsonText(started.toJson()));
    EXPECT_EQ(read.value(), 120000);
}

TEST(RegressiveCounter, FreshCounter)
{
    RegressiveCounter counter;
    // With no active countdown, value returns an idle countdown of cause None.
    const Regressive none = counter.value();
    EXPECT_EQ(none.cause(), ShutdownCause::None);
    expectIdle(none);
    EXPECT_FALSE(counter.isActive());
    EXPECT_FALSE(counter.isZero());
    EXPECT_FALSE(counter.inShutdown());
    // Without a deciding countdown there is nothing to mark.
    counter.setInShutdown(true);
    EXPECT_FALSE(counter.inShutdown());
    // One countdown for each cause from Manual to Daskor, listed in cause order; None has none.
    EXPECT_EQ(counter.toString(),
              "\nregressive: [{cause=Manual, value=-1}, {cause=EndAutonomy, value=-1}, {cause=LoBattery, value=-1}, "
              "{cause=Failure, value=-1}, {cause=Scheduled, value=-1}, {cause=Daskor, value=-1}]\n");
}

TEST(RegressiveCounter, TheActiveCountdownWithTheLeastTimeDecides)
{
    using C = ShutdownCause;
    const struct {
        // Each case lists the causes started with their lengths, the causes disabled afterwards,
        // and the cause and value expected to decide.
        std::vector<Start> starts;
        std::vector<C> disabled;
        C cause;
        int64_t value;
    } cases[] = {
        {{}, {}, C::None, -1},
        {{{C::Manual, 120000}, {C::Failure, 30000}}, {}, C::Failure, 30000},
        {{{C::Failure, 30000}, {C::Manual, 120000}}, {}, C::Failure, 30000},
        {{{C::Manual, 0}, {C::Failure, 0}}, {}, C::Manual, 0},
        {{{C::Daskor, 5}, {C::Scheduled, 5}}, {}, C::Scheduled, 5},
        {{{C::LoBattery, 10}, {C::EndAutonomy, 20}, {C::Daskor, 1}}, {}, C::Daskor, 1},
        {{{C::Manual, 10}, {C::Failure, 50}}, {C::Manual}, C::Failure, 50},
        {{{C::Manual, 10}}, {C::Manual}, C::None, -1},
        // Only causes with a countdown count.
        {{{C::None, 1}, {static_cast<C>(9), 1}, {static_cast<C>(-1), 1}, {C::EndAutonomy, 9000}}, {}, C::EndAutonomy, 9000},
    };
    for (const auto& c : cases) {
        RegressiveCounter counter = counterWith(c.starts);
        for (C cause : c.disabled) {
            counter.disable(cause);
        }
        // The least value wins; on equal values the lower cause number wins whatever the start
        // order, so Scheduled (5) beats Daskor (6) at 5 ms and Manual (1) beats Failure (4) at 0.
        const Regressive deciding = counter.value();
        // Prints the counter's whole state with any failure of this case.
        SCOPED_TRACE(counter.toString());
        EXPECT_EQ(deciding.cause(), c.cause);
        EXPECT_EQ(deciding.value(), c.value);
        // The counter is active exactly when some countdown decides, and zero exactly when that
        // one stands at 0.
        EXPECT_EQ(counter.isActive(), c.cause != C::None);
        EXPECT_EQ(counter.isZero(), c.value == 0);
    }
}

TEST(RegressiveCounter, PerCauseOperationsIgnoreCausesWithoutACountdown)
{
    RegressiveCounter counter = counterWith({{ShutdownCause::Manual, 0}});
    // None, a negative number and numbers past Daskor have no countdown; every per-cause call on
    // them does nothing and every per-cause query answers false.
    for (int32_t value : {0, -1, 7, 9, 1000}) {
        const auto cause = static_cast<ShutdownCause>(value);
        counter.start(cause, 1000);
        counter.disable(cause);
        counter.enable(cause);
        counter.reset(cause);
        EXPECT_FALSE(counter.isActive(cause));
        EXPECT_FALSE(counter.isZero(cause));
    }
    // The Manual countdown at zero is left as it was by those calls.
    EXPECT_TRUE(counter.isActive(ShutdownCause::Manual));
    EXPECT_TRUE(counter.isZero(ShutdownCause::Manual));
    EXPECT_EQ(counter.value().cause(), ShutdownCause::Manual);
}

TEST(RegressiveCounter, SetInShutdownMarksOnlyTheDecidingCountdown)
{
    RegressiveCounter counter = counterWith({{ShutdownCause::Manual, 120000}, {ShutdownCause::Failure, 30000}});
    // Failure decides with 30000 against 120000, so only Failure is marked.
    counter.setInShutdown(true);
    EXPECT_TRUE(counter.inShutdown());
    EXPECT_TRUE(counter.value().inShutdown());
    EXPECT_EQ(counter.value().cause(), ShutdownCause::Failure);

    counter.reset(ShutdownCause::Failure);
    // Manual now decides, and its mark was never set.
    EXPECT_EQ(counter.value().cause(), ShutdownCause::Manual);
    EXPECT_FALSE(counter.inShutdown());

    // Starting again clears the mark.
    counter.setInShutdown(true);
    counter.reset(ShutdownCause::Manual);
    counter.start(ShutdownCause::Manual, 10);
    EXPECT_FALSE(counter.inShutdown());
}

TEST(RegressiveCounter, OperationsOverAllCountdowns)
{
    RegressiveCounter counter = counterWith({{ShutdownCause::Manual, 1}, {ShutdownCause::Daskor, 600000}});
    // Five milliseconds of sleep outlast Manual's 1 ms length.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    counter.update();
    EXPECT_TRUE(counter.isZero(ShutdownCause::Manual));
    EXPECT_TRUE(counter.isZero());
    EXPECT_FALSE(counter.isZero(ShutdownCause::Daskor));
    // Manual decides at 0, its max still the length it was started with.
    EXPECT_GT(counter.value().max(), 0U);

    // disable and enable over all causes keep the stored values, so Manual decides again
    // afterwards.
    counter.disable();
    EXPECT_FALSE(counter.isActive());
    counter.enable();
    EXPECT_EQ(counter.value().cause(), ShutdownCause::Manual);

    // Enabled after a reset, a countdown has no value yet and is no candidate;
    // the next update brings it to 0.
    counter.reset();
    counter.enable();
    EXPECT_TRUE(counter.isActive(ShutdownCause::LoBattery));
    EXPECT_FALSE(counter.isActive());
    counter.update();
    EXPECT_TRUE(counter.isZero(ShutdownCause::LoBattery));
    // Every re-enabled countdown is now at 0, so the tie goes to the lowest cause number, Manual.
    EXPECT_EQ(counter.value().cause(), ShutdownCause::Manual);
}

TEST(RegressiveCounter, CopiesHoldTheSameCountdowns)
{
    RegressiveCounter counter = counterWith({{ShutdownCause::Failure, 30000}, {ShutdownCause::Scheduled, 0}});
    counter.setInShutdown(true);
    // Both copy construction and assignment carry every countdown and the shutdown mark.
    RegressiveCounter copy(counter);
    RegressiveCounter assigned;
    assigned = counter;
    for (const RegressiveCounter* other : {&copy, &assigned}) {
        EXPECT_EQ(other->toString(), counter.toString());
        EXPECT_EQ(other->value().toString(), counter.value().toString());
        EXPECT_TRUE(other->inShutdown());
    }
    // The copy owns its countdowns: resetting it leaves the original's Failure running.
    copy.reset();
    EXPECT_TRUE(counter.isActive(ShutdownCause::Failure));
}

TEST(RegressiveCounter, RunsOnTheTicksItIsGivenAndKeepsItsRemainderAcrossAShift)
{
    RegressiveCounter counter;
    // Start tick 100000 and length 60000; the next start is ignored because this countdown is
    // running.
    counter.startAt(ShutdownCause::EndAutonomy, 60000, 100000);
    counter.startAt(ShutdownCause::EndAutonomy, 5000, 100500);  // running: not restarted
    // 60000 - (103000 - 100000) = 57000.
    counter.updateAt(103000);
    EXPECT_EQ(counter.value().value(), 57000);

    // The wall clock is set an hour ahead, and then a day back: shifted by the
    // same steps, the countdown still has what it had before each.
    counter.shiftStart(3600000);
    counter.updateAt(103000 + 3600000);
    EXPECT_EQ(counter.value().value(), 57000);
    counter.shiftStart(-86400000);
    // The start is now 100000 + 3600000 - 86400000; 6000 ms after it the value is 60000 - 6000 =
    // 54000, and max keeps the length.
    counter.updateAt(106000 + 3600000 - 86400000);
    EXPECT_EQ(counter.value().value(), 54000);
    EXPECT_EQ(counter.value().max(), 60000U);

    // An idle countdown has no start to move.
    Regressive idle(ShutdownCause::Manual);
    // Without a start tick the shift leaves every idle field as it was.
    idle.shiftStart(5000);
    expectIdle(idle);
}
