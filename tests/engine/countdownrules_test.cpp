// Which shutdown countdowns a device's change from one reading to the next
// starts and resets.
#include "engine/countdownrules.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "model/telvadata.h"
#include "readings.h"

namespace {

using tarvello::CountdownRules;
using tarvello::Device;
using tarvello::DeviceShutCfg;
using tarvello::RegressiveCounter;
using tarvello::ShutdownCause;
using tarvello::TelvaData;

// A fixed tick in milliseconds, large enough that kNow - 60000 in the tests stays positive.
constexpr int64_t kNow = 1000000;
// The connected flag every reading of a working device starts from. The tests append other flags
// to it.
const std::string kOn = R"("connected": 1)";

// Every length differs, so a countdown's remaining time shows which setting started it. The tests
// bear out the units: counterOpBattery 2 gives EndAutonomy 120000 ms, and the others are seconds,
// as 13 gives LoBattery 13000 and 15 gives Scheduled 15000. counterBatLevel 10 is the charge at
// which LoBattery starts; remCtrlDelay 1000 is the ms a remote signal must hold.
DeviceShutCfg policy()
{
    DeviceShutCfg shutdown;
    shutdown.enabled = 1;
    shutdown.counterManual = 11;
    shutdown.counterOpBattery = 2;  // minutes
    shutdown.counterLoBattery = 13;
    shutdown.counterFailure = 14;
    shutdown.counterTimer = 15;
    shutdown.counterBatLevel = 10;
    shutdown.remCtrlDelay = 1000;
    return shutdown;
}

// Each active countdown as "<cause>=<remaining ms>".
std::vector<std::string> active(const RegressiveCounter& countdowns)
{
    // value() reports one countdown at a time. So for each of the six causes, a copy has all the
    // others reset and is asked alone. The list follows the numeric order of the causes and holds
    // entries such as "EndAutonomy=120000".
    std::vector<std::string> found;
    for (int cause = 1; cause <= 6; ++cause) {
        RegressiveCounter alone = countdowns;
        for (int other = 1; other <= 6; ++other) {
            if (other != cause)
                alone.reset(static_cast<ShutdownCause>(other));
        }
        if (alone.isActive())
            found.push_back(alone.value().causeAsStr() + "=" + std::to_string(alone.value().value()));
    }
    return found;
}

// One change of reading, with the countdowns expected after it, starting from none.
struct Change {
    const char* what;
    Device before;
    Device after;
    std::vector<std::string> active;
};

// Each change gets fresh countdowns and an unarmed remote stamp, so the changes cannot affect one
// another. apply stays false here: in these tests it is true only when a held remote signal starts
// the manual countdown.
void expectStarts(const std::vector<Change>& changes, bool hasNightOff)
{
    const DeviceShutCfg shutdown = policy();
    const CountdownRules rules(shutdown, hasNightOff);
    for (const Change& change : changes) {
        RegressiveCounter countdowns;
        int64_t stamp = TelvaData::NO_REMOTE_WAIT;
        EXPECT_FALSE(rules.apply(change.before, change.after, kNow, countdowns, stamp)) << change.what;
        EXPECT_EQ(active(countdowns), change.active) << change.what;
    }
}

}  // namespace

// A check-up keeps mains loss and low battery from starting anything, but not a fault. Stand-by
// blocks every cause, and a fan fault never starts a countdown. The charge counts on reaching
// counterBatLevel: 11 to 10 starts LoBattery, while 10 to 10 does not.
TEST(CountdownRules, WhatStartsACountdown)
{
    const std::string checkup = kOn + R"(, "opCheckup": 1)";
    const std::string standBy = kOn + R"(, "opStandBy": 1)";
    // The device's night-off timer starts Scheduled with counterTimer's 15 s, not the 600 the
    // device reports.
    expectStarts(
        {
            {"mains lost", reading(kOn), reading(kOn + R"(, "opBattery": 1)"), {"EndAutonomy=120000"}},
            {"mains lost in a check-up", reading(checkup), reading(checkup + R"(, "opBattery": 1)"), {}},
            {"battery low", reading(kOn), reading(kOn + R"(, "loBattery": 1)"), {"LoBattery=13000"}},
            {"battery low in a check-up", reading(checkup), reading(checkup + R"(, "loBattery": 1)"), {}},
            {"charge down to the level",
             reading(kOn, "", R"("cBattery": 11)"),
             reading(kOn, "", R"("cBattery": 10)"),
             {"LoBattery=13000"}},
            {"charge stays at the level",
             reading(kOn, "", R"("cBattery": 10)"),
             reading(kOn, "", R"("cBattery": 10)"),
             {}},
            {"a fault", reading(kOn), reading(kOn, R"("overload": 1)"), {"Failure=14000"}},
            {"a fault in a check-up", reading(checkup), reading(checkup, R"("inverter": 1)"), {"Failure=14000"}},
            {"a fault in stand-by", reading(standBy), reading(standBy, R"("overtemp": 1)"), {}},
            {"a fan fault", reading(kOn), reading(kOn, R"("fan": 1)"), {}},
            {"the device's night-off", reading(kOn), reading(kOn, "", R"("nightoffTimer": 600)"), {"Scheduled=15000"}},
            {"mains lost and the battery low, going into stand-by",
             reading(kOn),
             reading(standBy + R"(, "opBattery": 1, "loBattery": 1)"),
             {}},
        },
        true);
    // The same night-off reading starts nothing when the rules are built without night-off
    // support.
    expectStarts({{"night-off of a model without one", reading(kOn), reading(kOn, "", R"("nightoffTimer": 600)"), {}}},
                 false);
}

// Each case has the cause's countdown running with 57 of its 60 s left and checks whether the
// change resets it. Losing the connection resets EndAutonomy, starting up resets Manual and going
// into stand-by resets Daskor. Failure ends only when no serious fault remains, and a fan fault
// does not count.
TEST(CountdownRules, WhatResetsACountdownAndWhatLeavesIt)
{
    const DeviceShutCfg shutdown = policy();
    const CountdownRules rules(shutdown, true);
    struct Case {
        const char* what;
        ShutdownCause running;
        Device before;
        Device after;
        bool stays;
    };
    const std::string battery = kOn + R"(, "opBattery": 1)";
    const Case cases[] = {
        {"mains back, in a check-up", ShutdownCause::EndAutonomy, reading(battery),
         reading(kOn + R"(, "opCheckup": 1)"), false},
        {"still on battery", ShutdownCause::EndAutonomy, reading(battery), reading(battery), true},
        {"charge above the level", ShutdownCause::LoBattery, reading(kOn, "", R"("cBattery": 10)"),
         reading(kOn, "", R"("cBattery": 11)"), false},
        {"charge still at the level", ShutdownCause::LoBattery, reading(kOn, "", R"("cBattery": 10)"),
         reading(kOn, "", R"("cBattery": 10)"), true},
        {"battery no longer low", ShutdownCause::LoBattery, reading(kOn + R"(, "loBattery": 1)"), reading(kOn), false},
        {"the last serious fault gone, the fan's kept", ShutdownCause::Failure,
         reading(kOn, R"("overload": 1, "fan": 1)"), reading(kOn, R"("fan": 1)"), false},
        {"one of two faults gone", ShutdownCause::Failure, reading(kOn, R"("overload": 1, "tiristor": 1)"),
         reading(kOn, R"("tiristor": 1)"), true},
        {"night-off cancelled", ShutdownCause::Scheduled, reading(kOn, "", R"("nightoffTimer": 60)"), reading(kOn),
         false},
        {"night-off running", ShutdownCause::Scheduled, reading(kOn, "", R"("nightoffTimer": 60)"),
         reading(kOn, "", R"("nightoffTimer": 57)"), true},
        {"connection lost", ShutdownCause::EndAutonomy, reading(battery), reading(""), false},
        {"starting up", ShutdownCause::Manual, reading(kOn), reading(kOn + R"(, "opStartup": 1)"), false},
        {"going into stand-by", ShutdownCause::Daskor, reading(kOn), reading(kOn + R"(, "opStandBy": 1)"), false},
    };
    for (const Case& c : cases) {
        RegressiveCounter countdowns;
        // Started 3 s before kNow and brought up to kNow, so it runs with 57000 ms left rather
        // than sitting at zero.
        countdowns.startAt(c.running, 60000, kNow - 3000);
        countdowns.updateAt(kNow);
        int64_t stamp = TelvaData::NO_REMOTE_WAIT;
        rules.apply(c.before, c.after, kNow, countdowns, stamp);
        EXPECT_EQ(countdowns.isActive(c.running), c.stays) << c.what;
    }
}

// 100000 minutes are 6,000,000,000 ms and 5,000,000 s are 5,000,000,000 ms. Both exceed the
// 4,294,967,295 that a 32-bit unsigned value holds, so a length worked out in 32 bits would come
// out wrapped.
TEST(CountdownRules, LengthsBeyondThirtyTwoBitsOfMillisecondsAreKeptWhole)
{
    DeviceShutCfg shutdown = policy();
    shutdown.counterOpBattery = 100000;  // minutes: 6e9 ms
    shutdown.counterFailure = 5000000;   // seconds: 5e9 ms
    const CountdownRules rules(shutdown, true);
    RegressiveCounter countdowns;
    int64_t stamp = TelvaData::NO_REMOTE_WAIT;
    // One change starts two countdowns at once: mains lost and an overload.
    rules.apply(reading(kOn), reading(kOn + R"(, "opBattery": 1)", R"("overload": 1)"), kNow, countdowns, stamp);
    EXPECT_EQ(active(countdowns), (std::vector<std::string>{"EndAutonomy=6000000000", "Failure=5000000000"}));
}

TEST(CountdownRules, ACountdownKeepsItsFirstStartAndItsZero)
{
    const DeviceShutCfg shutdown = policy();
    const CountdownRules rules(shutdown, true);
    RegressiveCounter countdowns;
    int64_t stamp = TelvaData::NO_REMOTE_WAIT;
    // Starts LoBattery at kNow, as the charge falls from 30 past the level of 10 to 9.
    rules.apply(reading(kOn, "", R"("cBattery": 30)"), reading(kOn, "", R"("cBattery": 9)"), kNow, countdowns, stamp);
    // Later the flag says the same: the countdown runs on from its first start.
    rules.apply(reading(kOn, "", R"("cBattery": 9)"), reading(kOn + R"(, "loBattery": 1)", "", R"("cBattery": 8)"),
                kNow + 3000, countdowns, stamp);
    // The second start of the same cause, 3 s later, leaves the initial tick at kNow, not kNow +
    // 3000.
    EXPECT_EQ(countdowns.value().initial(), static_cast<uint64_t>(kNow));

    // At zero, the mains coming back at that moment leave it to its action.
    RegressiveCounter atZero;
    // 60000 ms started 60000 ms before kNow, so the update to kNow brings it to exactly zero.
    atZero.startAt(ShutdownCause::EndAutonomy, 60000, kNow - 60000);
    atZero.updateAt(kNow);
    // Mains coming back resets a running EndAutonomy, as in the previous test, but at zero the
    // countdown stays.
    rules.apply(reading(kOn + R"(, "opBattery": 1)"), reading(kOn), kNow, atZero, stamp);
    EXPECT_TRUE(atZero.isZero(ShutdownCause::EndAutonomy));
}

TEST(CountdownRules, ARemoteControlSignalThatHoldsStartsTheManualCountdown)
{
    // A remote signal arms the stamp with the tick at which it appeared. Once the signal has held
    // remCtrlDelay (1000 ms), apply returns true and starts Manual with counterManual's 11 s.
    const DeviceShutCfg shutdown = policy();  // a signal must hold for 1 s
    const CountdownRules rules(shutdown, true);
    const Device off = reading(kOn);
    const Device on = reading(kOn + R"(, "remoteControlActive": 1)");
    RegressiveCounter countdowns;
    int64_t stamp = TelvaData::NO_REMOTE_WAIT;

    EXPECT_FALSE(rules.apply(off, on, kNow, countdowns, stamp));
    EXPECT_EQ(stamp, kNow) << "armed";
    // Held for 999 ms, one short of the delay.
    EXPECT_FALSE(rules.apply(on, on, kNow + 999, countdowns, stamp));
    EXPECT_TRUE(rules.apply(on, on, kNow + 1000, countdowns, stamp)) << "held for the delay";
    EXPECT_EQ(stamp, TelvaData::NO_REMOTE_WAIT);
    EXPECT_EQ(active(countdowns), std::vector<std::string>{"Manual=11000"});

    // A signal that drops before the delay is forgotten.
    countdowns.reset();
    rules.apply(off, on, kNow, countdowns, stamp);
    // Dropping after 500 ms, before the delay, disarms the stamp.
    rules.apply(on, off, kNow + 500, countdowns, stamp);
    EXPECT_EQ(stamp, TelvaData::NO_REMOTE_WAIT);

    // One that held long enough fires when it is seen again.
    rules.apply(off, on, kNow, countdowns, stamp);
    // After 3000 ms held, the drop leaves the stamp at kNow, so the next appearance fires at once.
    rules.apply(on, off, kNow + 3000, countdowns, stamp);
    EXPECT_EQ(stamp, kNow);
    EXPECT_TRUE(rules.apply(off, on, kNow + 6000, countdowns, stamp));

    // Going into stand-by disarms it with everything else.
    countdowns.reset();
    // Armed by hand, as if a signal had been seen at kNow.
    stamp = kNow;
    const Device onInStandBy = reading(kOn + R"(, "remoteControlActive": 1, "opStandBy": 1)");
    // Going into stand-by clears the stamp and starts nothing, though the signal is on.
    EXPECT_FALSE(rules.apply(on, onInStandBy, kNow + 3000, countdowns, stamp));
    EXPECT_EQ(stamp, TelvaData::NO_REMOTE_WAIT);
    EXPECT_FALSE(countdowns.isActive());
}

namespace tarvello {

// gtest finds this PrintTo in CountdownChange's namespace and uses it to show a change in failure
// messages, as its kind, cause and seconds.
void PrintTo(const CountdownChange& change, std::ostream* out)
{
    *out << (change.kind == CountdownChange::Kind::Started ? "started " : "stopped ") << change.cause << " "
         << change.seconds << " s";
}

}  // namespace tarvello

// What a step did to the countdowns, as the administrator's log tells it:
// starts with their lengths, and stops of countdowns that still ran.
TEST(CountdownChanges, StartsAndStopsBeforeZeroAreNewsAReleasedZeroIsNot)
{
    using tarvello::CountdownChange;
    using Kind = CountdownChange::Kind;
    using Step = std::function<void(RegressiveCounter&)>;
    // Each helper returns a step on the countdowns, so a case lists its setup as data. start
    // begins a countdown at kNow; runFor moves the countdowns to kNow plus ms.
    const auto start = [](ShutdownCause cause, unsigned long length) {
        return [=](RegressiveCounter& countdowns) { countdowns.startAt(cause, length, kNow); };
    };
    const auto runFor = [](int64_t ms) {
        return [=](RegressiveCounter& countdowns) { countdowns.updateAt(kNow + ms); };
    };
    const Step resetAll = [](RegressiveCounter& countdowns) { countdowns.reset(); };
    const Step nothing = [](RegressiveCounter&) {};
    struct Case {
        const char* what;
        std::vector<Step> before;  // brings the countdowns to the step
        Step step;
        std::vector<CountdownChange> changes;
    };
    // A half second counts as a whole one: 1500 ms is told as 2 s, and 14500 ms left after running
    // 5500 of 20000 as 15 s. Stops come in cause order, Manual before LoBattery, whatever order
    // they were started in. Resetting a countdown that had reached zero is not news, so a reset
    // and a restart in one step tell only the start.
    const Case cases[] = {
        {"a start", {}, start(ShutdownCause::EndAutonomy, 120000), {{Kind::Started, ShutdownCause::EndAutonomy, 120}}},
        {"a start of part of a second", {}, start(ShutdownCause::Manual, 1500), {{Kind::Started, ShutdownCause::Manual, 2}}},
        {"a second start of a running countdown",
         {start(ShutdownCause::Manual, 20000)},
         start(ShutdownCause::Manual, 20000),
         {}},
        {"a countdown running on", {start(ShutdownCause::Manual, 20000)}, runFor(3000), {}},
        {"two stops, in cause order, with what they had left",
         {start(ShutdownCause::LoBattery, 20000), start(ShutdownCause::Manual, 20000), runFor(5500)},
         resetAll,
         {{Kind::Stopped, ShutdownCause::Manual, 15}, {Kind::Stopped, ShutdownCause::LoBattery, 15}}},
        {"a zero released after its action", {start(ShutdownCause::Manual, 3000), runFor(3000)}, resetAll, {}},
        {"a reset and a new start in one step",
         {start(ShutdownCause::Manual, 3000), runFor(3000)},
         [](RegressiveCounter& countdowns) {
             countdowns.reset();
             countdowns.startAt(ShutdownCause::Manual, 20000, kNow + 3000);
         },
         {{Kind::Started, ShutdownCause::Manual, 20}}},
        {"nothing running", {}, nothing, {}},
    };
    for (const Case& c : cases) {
        RegressiveCounter countdowns;
        for (const Step& step : c.before)
            step(countdowns);
        // A copy taken before the step, since countdownChanges compares two snapshots.
        const RegressiveCounter before = countdowns;
        c.step(countdowns);
        EXPECT_EQ(tarvello::countdownChanges(before, countdowns), c.changes) << c.what;
    }
}

// The action at zero, cycle by cycle: what each cycle finds, and what the
// hold of an acted zero makes of it.
TEST(ZeroHold, OneActionPerZeroAndTheHoldEndsWithItsZero)
{
    using Step = tarvello::ZeroHold::Step;
    using Change = std::function<void(RegressiveCounter&)>;
    // runOut starts a countdown of length 0, which is at zero at once.
    const auto runOut = [](ShutdownCause cause) {
        return [cause](RegressiveCounter& countdowns) { countdowns.startAt(cause, 0, kNow); };
    };
    const Change resetAll = [](RegressiveCounter& countdowns) { countdowns.reset(); };
    const Change nothing = [](RegressiveCounter&) {};
    // Runs two changes within one cycle, as when a cancel and a new zero fall between two cycles.
    const auto both = [](Change first, Change second) {
        return [first, second](RegressiveCounter& countdowns) {
            first(countdowns);
            second(countdowns);
        };
    };
    // One cycle: a change to the countdowns, whether the device can be acted on, and the step
    // expected from ZeroHold::next.
    struct Cycle {
        Change before;
        bool ready;
        Step step;
        // The zeros told besides the one acted on.
        std::vector<ShutdownCause> alsoAtZero = {};
    };
    struct Case {
        const char* what;
        std::vector<Cycle> cycles;
        // What still runs after a release in the last cycle.
        std::vector<ShutdownCause> running = {};
    };
    const auto manual = runOut(ShutdownCause::Manual);
    // Begins a 60 s countdown at the given tick. It keeps running through a hold of a few cycles
    // unless an update brings it down.
    const auto startAt = [](ShutdownCause cause, uint64_t tick) {
        return [cause, tick](RegressiveCounter& countdowns) { countdowns.startAt(cause, 60000, tick); };
    };
    // An acted zero is held for two more cycles and released on the third, which resets the
    // countdowns. A cancel during the hold ends it at once, so the next zero of that cause is
    // acted on again. A zero waits while ready is false. Other zeros are told in alsoAtZero, once
    // each, in the cycle they are reached, and are never acted on during the hold.
    const Case cases[] = {
        {"an acted zero stands three cycles, then everything is reset",
         {{manual, true, Step::Act}, {nothing, true, Step::Hold}, {nothing, true, Step::Hold},
          {nothing, true, Step::Release}, {nothing, true, Step::Wait}}},
        {"a cancel during the hold: the next zero of the cause is acted on",
         {{manual, true, Step::Act}, {resetAll, true, Step::Wait}, {manual, true, Step::Act}}},
        {"a cancel and a new zero between two cycles",
         {{manual, true, Step::Act}, {both(resetAll, manual), true, Step::Act}}},
        {"the acted countdown alone reset",
         {{manual, true, Step::Act}, {both([](RegressiveCounter& c) { c.reset(ShutdownCause::Manual); }, manual),
                                      true, Step::Act}}},
        {"another cause runs out while the zero is held: told, not acted on",
         {{runOut(ShutdownCause::LoBattery), true, Step::Act},
          {runOut(ShutdownCause::EndAutonomy), true, Step::Hold, {ShutdownCause::EndAutonomy}},
          {nothing, true, Step::Hold}, {nothing, true, Step::Release}}},
        {"the device gone during the hold, later a mains failure",
         {{runOut(ShutdownCause::EndAutonomy), true, Step::Act}, {resetAll, false, Step::Wait},
          {nothing, false, Step::Wait}, {nothing, false, Step::Wait}, {nothing, true, Step::Wait},
          {runOut(ShutdownCause::EndAutonomy), true, Step::Act}}},
        {"a zero waits while the device cannot be acted on",
         {{manual, false, Step::Wait}, {nothing, false, Step::Wait}, {nothing, true, Step::Act}}},
        {"a countdown still running", {{[](RegressiveCounter& c) { c.startAt(ShutdownCause::Manual, 1, kNow); }, true,
                                        Step::Wait}}},
        {"a countdown that ran at the act is reset with the zero, one started during the hold outlives it",
         {{both(startAt(ShutdownCause::EndAutonomy, kNow), manual), true, Step::Act},
          {startAt(ShutdownCause::Daskor, kNow + 3000), true, Step::Hold},
          {nothing, true, Step::Hold},
          {nothing, true, Step::Release}},
         {ShutdownCause::Daskor}},
        {"every zero reached during the hold is told once, at its zero, also when the release resets it",
         {{both(startAt(ShutdownCause::EndAutonomy, kNow), manual), true, Step::Act},
          {runOut(ShutdownCause::Daskor), true, Step::Hold, {ShutdownCause::Daskor}},
          {nothing, true, Step::Hold},
          {[](RegressiveCounter& c) { c.updateAt(kNow + 60000); }, true, Step::Release,
           {ShutdownCause::EndAutonomy}}}},
        {"zeros reached with the one acted on are told with it",
         {{both(runOut(ShutdownCause::LoBattery), both(runOut(ShutdownCause::Failure), manual)), true, Step::Act,
           {ShutdownCause::LoBattery, ShutdownCause::Failure}},
          {nothing, true, Step::Hold}}},
        {"a countdown that reached zero during the hold and was started anew is told again",
         {{manual, true, Step::Act},
          {runOut(ShutdownCause::Daskor), true, Step::Hold, {ShutdownCause::Daskor}},
          {[](RegressiveCounter& c) {
               // Reset and started again with length 0 within one cycle: this is a new zero, so it
               // is told a second time.
               c.reset(ShutdownCause::Daskor);
               c.startAt(ShutdownCause::Daskor, 0, kNow + 6000);
           },
           true, Step::Hold, {ShutdownCause::Daskor}}}},
        {"a countdown stopped and started again during the hold is a new one",
         {{both(startAt(ShutdownCause::EndAutonomy, kNow), manual), true, Step::Act},
          {[&](RegressiveCounter& c) {
               // Stopped and restarted during the hold, so it counts as started during the hold
               // and survives the release.
               c.reset(ShutdownCause::EndAutonomy);
               startAt(ShutdownCause::EndAutonomy, kNow + 3000)(c);
           },
           true, Step::Hold},
          {nothing, true, Step::Hold},
          {nothing, true, Step::Release}},
         {ShutdownCause::EndAutonomy}},
    };
    for (const Case& c : cases) {
        RegressiveCounter countdowns;
        tarvello::ZeroHold hold;
        // The same countdowns and hold run through every cycle of a case, with each cycle's change
        // applied before next.
        for (size_t i = 0; i < c.cycles.size(); ++i) {
            const Cycle& cycle = c.cycles[i];
            cycle.before(countdowns);
            const tarvello::ZeroHold::Outcome outcome = hold.next(countdowns, cycle.ready);
            EXPECT_EQ(outcome.step, cycle.step) << c.what << ", cycle " << i;
            EXPECT_EQ(outcome.alsoAtZero, cycle.alsoAtZero) << c.what << ", cycle " << i;
            if (cycle.step == Step::Act) {
                // After an act, the countdowns report the shutdown as under way.
                EXPECT_TRUE(countdowns.inShutdown()) << c.what << ", cycle " << i;
            }
            if (cycle.step == Step::Release) {
                // A release leaves no countdown at zero.
                EXPECT_FALSE(countdowns.isZero()) << c.what << ", cycle " << i;
            }
        }
        // What still runs is compared only when a case's last cycle releases.
        if (c.cycles.back().step != Step::Release)
            continue;
        std::vector<ShutdownCause> running;
        // The causes are taken in this fixed order, which is the order in which running lists
        // them.
        for (const ShutdownCause cause : {ShutdownCause::Manual, ShutdownCause::EndAutonomy, ShutdownCause::LoBattery,
                                          ShutdownCause::Failure, ShutdownCause::Scheduled, ShutdownCause::Daskor}) {
            if (countdowns.isActive(cause))
                running.push_back(cause);
        }
        EXPECT_EQ(running, c.running) << c.what;
    }
}

// A cancel stops what still counts down and takes back nothing ordered.
TEST(CancelCountdowns, StopsWhatCountsDownAndLeavesWhatWasOrdered)
{
    using Setup = std::function<void(RegressiveCounter&)>;
    // running is a 60 s countdown. atZero has reached zero with nothing acting on it. acted is a
    // zero that a fresh ZeroHold has just acted on, which makes it the held zero.
    const auto running = [](ShutdownCause cause) {
        return [cause](RegressiveCounter& countdowns) { countdowns.startAt(cause, 60000, kNow); };
    };
    const auto atZero = [](ShutdownCause cause) {
        return [cause](RegressiveCounter& countdowns) { countdowns.startAt(cause, 0, kNow); };
    };
    const auto acted = [](ShutdownCause cause) {
        return [cause](RegressiveCounter& countdowns) {
            countdowns.startAt(cause, 0, kNow);
            // A fresh ZeroHold with ready true acts on the zero at once, giving the state of a
            // held zero.
            tarvello::ZeroHold().next(countdowns, true);
        };
    };
    struct Case {
        const char* what;
        std::vector<Setup> setup;
        // stopped, after the zero, the UPS's timer runs, an earlier order stands
        tarvello::CancelOutcome outcome;
        std::vector<std::string> left;
        // The shutdown ordered at an earlier zero still runs in the UPS.
        bool orderStands = false;
    };
    // A cancel stops every running or unacted countdown except Daskor, which runs on and makes
    // upsTimerRuns true. Beside the held zero nothing is stopped, not even a running countdown,
    // and afterTheZero is set instead. An earlier order is reported back as standing, except
    // beside the held zero, whose case expects the same outcome either way.
    const Case cases[] = {
        {"nothing runs", {}, {false, false, false}, {}},
        {"a manual countdown", {running(ShutdownCause::Manual)}, {true, false, false}, {}},
        {"every cause but Daskor",
         {running(ShutdownCause::Manual), running(ShutdownCause::EndAutonomy), running(ShutdownCause::Failure),
          running(ShutdownCause::Scheduled), atZero(ShutdownCause::LoBattery)},
         {true, false, false},
         {}},
        {"a zero not yet acted on", {atZero(ShutdownCause::Manual)}, {true, false, false}, {}},
        {"Daskor alone", {running(ShutdownCause::Daskor)}, {false, false, true}, {"Daskor=60000"}},
        {"Daskor beside a manual countdown",
         {running(ShutdownCause::Daskor), running(ShutdownCause::Manual)},
         {true, false, true},
         {"Daskor=60000"}},
        {"the held zero", {acted(ShutdownCause::Manual)}, {false, true, false}, {"Manual=0"}},
        {"the held zero beside a running countdown",
         {running(ShutdownCause::Manual), acted(ShutdownCause::LoBattery)},
         {false, true, false},
         {"Manual=60000", "LoBattery=0"}},
        {"nothing runs while an earlier order stands", {}, {false, false, false, true}, {}, true},
        {"a countdown started while an earlier order stands",
         {running(ShutdownCause::Manual)},
         {true, false, false, true},
         {},
         true},
        {"the held zero while an earlier order stands", {acted(ShutdownCause::Manual)}, {false, true, false}, {"Manual=0"},
         true},
    };
    for (const Case& c : cases) {
        RegressiveCounter countdowns;
        for (const Setup& step : c.setup)
            step(countdowns);
        // orderStands tells the cancel that a shutdown ordered at an earlier zero is still in
        // effect.
        const tarvello::CancelOutcome outcome = tarvello::cancelCountdowns(countdowns, c.orderStands);
        EXPECT_EQ(outcome.stopped, c.outcome.stopped) << c.what;
        EXPECT_EQ(outcome.orderStands, c.outcome.orderStands) << c.what;
        EXPECT_EQ(outcome.afterTheZero, c.outcome.afterTheZero) << c.what;
        EXPECT_EQ(outcome.upsTimerRuns, c.outcome.upsTimerRuns) << c.what;
        // What is left, read as in active(): a cancelled countdown disappears, Daskor keeps its
        // full 60000 ms since no update ran, and the held zero shows 0.
        EXPECT_EQ(active(countdowns), c.left) << c.what;
    }
}
