// The shutdown countdowns on the simulated UPS: what starts and cancels
// them, and the one shutdown order at zero.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QJsonArray>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>

#include "bindings/canceltoolate.h"
#include "bindings/zeroheld.h"
#include "qel/file.h"
#include "shutdown_fixture.h"

namespace {

using tarvello::Regressive;
using tarvello::ShutdownCause;

using DeviceTelvaCountdownTest = ShutdownFixture;

TEST_F(DeviceTelvaCountdownTest, MainsFailureShutsTheUpsDownOnceAtTheEndOfAutonomy)
{
    startWith({healthy()}, {policy()});
    ups.write({onBattery()});
    cycles(1);
    EXPECT_EQ(newRows(), (std::vector<int>{10, 24})) << "battery operation, no input";
    Regressive countdown = engine->counter(kId);
    EXPECT_EQ(countdown.cause(), ShutdownCause::EndAutonomy);
    EXPECT_EQ(countdown.value(), 60000);
    cycles(1);
    EXPECT_EQ(engine->counter(kId).value(), 57000);
    EXPECT_EQ(engine->counters().at(kId).value(), 57000);

    cycles(18);
    EXPECT_EQ(engine->counter(kId).value(), 3000);
    EXPECT_TRUE(newOrders().empty());
    cycles(1);
    EXPECT_EQ(newOrders(), std::vector<std::string>{shutdownOrder(0, 1)}) << "the policy's delay and stand-by";
    EXPECT_EQ(newRows(), std::vector<int>{36});
    countdown = engine->counter(kId);
    EXPECT_EQ(countdown.value(), 0);
    EXPECT_TRUE(countdown.inShutdown());
    EXPECT_TRUE(engine->device(kId).flags.inShutdown);
}

// A driver that cannot read its devices for a while has not lost them: they
// keep their last readings and their countdowns go on, and the log says so
// once when it starts and once when it ends, not in every cycle.
TEST_F(DeviceTelvaCountdownTest, ADriverThatCannotReadItsDevicesLeavesTheCountdownRunningAndIsToldOnce)
{
    startWith({healthy()}, {policy()});
    ups.write({onBattery()});
    cycles(1);
    ASSERT_EQ(engine->counter(kId).value(), 60000);

    ups.write({onBattery()}, R"(, "failingCalls": {"getDeviceList": -1})");
    cycles(3);
    EXPECT_TRUE(engine->device(kId).flags.connected) << "not gone";
    EXPECT_EQ(engine->counter(kId).value(), 51000) << "the countdown goes on";
    ups.write({onBattery()});
    cycles(1);
    EXPECT_EQ(engine->counter(kId).value(), 48000);

    EXPECT_EQ(logLines("[ERROR] {devicetelva} DeviceTelva: Error reading the devices: "
                       "Error executing libdevice::getDeviceList().")
                  .size(),
              1U);
    EXPECT_EQ(logLines("Works again after 3 failures: reading the devices.").size(), 1U);
    EXPECT_EQ(logLines("reading the devices").size(), 2U);
}

TEST_F(DeviceTelvaCountdownTest, AnActedZeroStaysVisibleForThreeCyclesWithOneOrder)
{
    startWith({healthy()}, {policy()});
    ups.write({onBattery()});
    ASSERT_TRUE(cyclesUntilActed(25));
    // The service and the shutdown agent poll every 3 s on timers of their
    // own: each of three polls in a row sees the zero.
    for (int cycle = 0; cycle < 3; ++cycle) {
        if (cycle > 0)
            cycles(1);
        const Regressive countdown = engine->counter(kId);
        EXPECT_EQ(countdown.value(), 0) << cycle;
        EXPECT_TRUE(countdown.inShutdown()) << cycle;
        EXPECT_TRUE(engine->device(kId).flags.inShutdown) << cycle;
    }
    cycles(1);
    EXPECT_FALSE(engine->counter(kId).isActive());
    EXPECT_EQ(engine->counter(kId).value(), -1);
    cycles(10);
    EXPECT_EQ(newOrders(), std::vector<std::string>{shutdownOrder(0, 1)}) << "one order, however many cycles follow";
    engine->stop();
    EXPECT_EQ(count("EVENTLOG", "event = 36"), 1);
}

// The hold of an acted zero belongs to that zero: whatever ends it early, the
// next countdown that runs out is acted on with its order, row and mark, once
// the UPS is done with the order of the first.
TEST_F(DeviceTelvaCountdownTest, EveryZeroAfterAnInterruptedHoldIsActedOn)
{
    struct Case {
        const char* what;
        std::function<void()> cause;
        std::string order;
        int zeroRow;
        std::function<void()> interrupt;
    };
    const auto manual = [this] { engine->manualDevShutdown(kId); };
    const auto mainsFailure = [this] { ups.write({onBattery()}); };
    // The UPS shows the timer of the last order for a cycle and is then done
    // with it.
    const auto upsDone = [this] {
        ups.write({sandbox::SimulatedUps::device(kId, R"("connected": 1, "shutdownTimerActive": 1)")});
        cycles(1);
        ups.write({healthy()});
        cycles(1);
    };
    const Case cases[] = {
        {"a cancel during the hold, which ends on its own, then a manual shutdown", manual, shutdownOrder(1, 1), 37,
         [this] {
             // The cancel came after the zero: the zero stands, and the UPS
             // reports its shutdown timer (row 30).
             EXPECT_THROW(engine->cancelDevShutdown(kId), tarvello::CancelTooLate);
             EXPECT_EQ(engine->counter(kId).value(), 0);
             cycles(3);
             EXPECT_EQ(newRows(), (std::vector<int>{30}));
         }},
        {"the device gone three cycles during the hold, then a mains failure", mainsFailure, shutdownOrder(0, 1), 36,
         [this] {
             ups.write({});
             cycles(3);
             ups.write({healthy()});
             cycles(2);
             newRows();
         }},
        {"a stop and a start during the hold, then a manual shutdown", manual, shutdownOrder(1, 1), 37,
         [this] {
             engine->stop();
             engine->start();
             cycles(2);
             newRows();
         }},
    };
    startWith({healthy()}, {policy()});
    for (const Case& c : cases) {
        // The same cause twice: the second zero is not taken for the first.
        for (int zero = 1; zero <= 2; ++zero) {
            c.cause();
            ASSERT_TRUE(cyclesUntilActed(25)) << c.what << ", zero " << zero;
            EXPECT_EQ(engine->counter(kId).value(), 0) << c.what << ", zero " << zero;
            EXPECT_TRUE(engine->device(kId).flags.inShutdown) << c.what << ", zero " << zero;
            EXPECT_EQ(newOrders(), std::vector<std::string>{c.order}) << c.what << ", zero " << zero;
            EXPECT_EQ(newRows().back(), c.zeroRow) << c.what << ", zero " << zero;
            if (zero == 1) {
                c.interrupt();
                EXPECT_FALSE(engine->counter(kId).isActive()) << c.what;
                upsDone();
                newRows();
            }
        }
        ups.write({healthy()});
        cycles(4);
        ASSERT_FALSE(engine->counter(kId).isActive()) << c.what;
        upsDone();
        newRows();
    }
}

// After a zero that ordered the UPS off, a cancel comes too late for as long
// as that order can still switch the UPS off: while the UPS shows its
// shutdown timer running, or, when it never shows it after the order, for the
// order's delay on the boot clock. Meanwhile it stops a countdown started
// since, and still says the shutdown stands.
TEST_F(DeviceTelvaCountdownTest, ACancelIsTooLateWhileTheOrderedUpsCanStillSwitchOff)
{
    enum class Step { Cycles, Advance, SetWallClock, TimerStops, Start, Cancel, NothingRuns };
    using S = Step;
    struct Action {
        Step step;
        int64_t amount = 0;         // cycles, or ms
        const char* answer = "";    // of a cancel
    };
    struct Case {
        const char* what;
        int devShutEnabled;
        // The UPS's state before the zero, and right after the zero's cycle
        // (none: as the order left it).
        std::string before;
        std::optional<std::string> afterOrder;
        std::vector<Action> actions;  // from the zero's cycle on
        size_t orders;
    };
    const std::string timerShown = sandbox::SimulatedUps::device(kId, R"("connected": 1, "shutdownTimerActive": 1)");
    // The order's delay of 90 s: the hold takes 9 of them.
    const int untilJustBeforeTheDelay = 26;
    const Case cases[] = {
        {"the UPS shows its timer running, then stopped",
         1,
         healthy(),
         std::nullopt,
         {{S::Cancel, 0, "zero"},
          {S::Cycles, 3},
          {S::NothingRuns},
          {S::Cancel, 0, "zero"},
          {S::Start},
          {S::Cycles, 1},
          {S::Cancel, 0, "zero"},
          {S::NothingRuns},
          {S::Cycles, 30},
          {S::Cancel, 0, "zero"},
          {S::TimerStops},
          {S::Cycles, 1},
          {S::Cancel, 0, "done"},
          {S::Start},
          {S::Cycles, 1},
          {S::Cancel, 0, "done"},
          {S::NothingRuns}},
         1},
        {"the UPS never shows its timer after the order",
         1,
         healthy(),
         healthy(),
         {{S::Cycles, 3},
          {S::Cancel, 0, "zero"},
          {S::Cycles, untilJustBeforeTheDelay},
          {S::SetWallClock, 600000},
          {S::Cancel, 0, "zero"},
          {S::Advance, CYCLE_MS},
          {S::Cancel, 0, "done"}},
         1},
        {"the UPS shows its timer only before the order",
         1,
         timerShown,
         healthy(),
         {{S::Cycles, 3},
          {S::Cancel, 0, "zero"},
          {S::Cycles, untilJustBeforeTheDelay},
          {S::Cancel, 0, "zero"},
          {S::Advance, CYCLE_MS},
          {S::Cancel, 0, "done"}},
         1},
        {"the UPS not ordered off, its timer shown all along",
         0,
         timerShown,
         std::nullopt,
         {{S::Cycles, 3},
          {S::Cancel, 0, "done"},
          {S::Start},
          {S::Cycles, 1},
          {S::Cancel, 0, "done"},
          {S::NothingRuns}},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tarvello::DeviceShutCfg shutdown = policy();
        shutdown.devShutEnabled = c.devShutEnabled;
        startWith({c.before}, {shutdown});
        engine->manualDevShutdown(kId);
        ASSERT_TRUE(cyclesUntilActed(25));
        EXPECT_EQ(newOrders().size(), c.orders);
        if (c.afterOrder)
            ups.write({*c.afterOrder});
        const int cancelRows = static_cast<int>(count("EVENTLOG", "event = 50"));
        int stopped = 0;
        for (const Action& action : c.actions) {
            switch (action.step) {
            case S::Cycles:
                cycles(static_cast<int>(action.amount));
                break;
            case S::Advance:
                clock->advance(action.amount);
                break;
            case S::SetWallClock:
                clock->setBy(action.amount);
                break;
            case S::TimerStops:
                ups.write({healthy()});
                break;
            case S::Start:
                engine->manualDevShutdown(kId);
                break;
            case S::Cancel: {
                const bool running = engine->counter(kId).value() > 0;
                std::string answer = "done";
                try {
                    engine->cancelDevShutdown(kId);
                } catch (const tarvello::CancelTooLate& e) {
                    answer = e.causeName();
                }
                EXPECT_EQ(answer, action.answer) << "cancel " << (&action - c.actions.data());
                stopped += running ? 1 : 0;
                break;
            }
            case S::NothingRuns:
                EXPECT_FALSE(engine->counter(kId).isActive()) << "step " << (&action - c.actions.data());
                break;
            }
        }
        cycles(1);
        EXPECT_TRUE(newOrders().empty()) << "no countdown ran out again";
        engine->stop();
        EXPECT_EQ(count("EVENTLOG", "event = 50") - cancelRows, stopped) << "a row for each countdown stopped";
        ups.write({healthy()});
    }
}

TEST_F(DeviceTelvaCountdownTest, TwoManualShutdownsGiveOneOrderEach)
{
    startWith({healthy()}, {policy()});
    for (int shutdown = 1; shutdown <= 2; ++shutdown) {
        engine->manualDevShutdown(kId);
        ASSERT_TRUE(cyclesUntilActed(6)) << shutdown;
        cycles(10);
        EXPECT_EQ(newOrders(), std::vector<std::string>{shutdownOrder(1, 1)}) << shutdown;
        const std::vector<int> rows = newRows();
        EXPECT_EQ(std::count(rows.begin(), rows.end(), 37), 2) << "the request and the zero, shutdown " << shutdown;
        // The UPS is done with the order: the next zero orders it anew.
        ups.write({healthy()});
        cycles(1);
    }
}

// While another program holds the database, the device is still watched
// and its countdowns are started and cancelled; a settings write waits for
// the database and is stored once it is free.
TEST_F(DeviceTelvaCountdownTest, CommandsAreServedWhileTheDatabaseIsHeldByAnotherProgram)
{
    startWith({healthy()}, {policy()});
    engine->stop();
    closeObserver();
    auto locker = std::make_unique<qel::SqlDataBase>();
    qel::SqlDataBaseConfig config;
    config.driver = "QSQLITE";
    config.databaseName = install.file("telva.db");
    locker->connect(config);
    locker->open();
    locker->query("PRAGMA locking_mode=EXCLUSIVE").exec();
    locker->query("BEGIN EXCLUSIVE").exec();
    locker->query("COMMIT").exec();  // the lock stays until the connection closes

    ASSERT_NO_THROW(engine->start());
    const std::string unavailable = "[ERROR] {devicetelva} DeviceTelva: Error connecting <" +
                                    install.file("telva.db") + ">: ";
    cycles(1);
    EXPECT_TRUE(engine->device(kId).flags.connected);
    engine->manualDevShutdown(kId);
    cycles(1);
    EXPECT_EQ(engine->counter(kId).cause(), ShutdownCause::Manual) << "started without the database";
    tarvello::DeviceShutCfg longer = policy();
    longer.counterManual = 600;
    engine->updDevShutdownConfig(kId, &longer);
    engine->cancelDevShutdown(kId);
    cycles(1);
    EXPECT_FALSE(engine->counter(kId).isActive()) << "cancelled without the database";
    EXPECT_EQ(logLines(unavailable).size(), 1U) << "said once, not every cycle";
    EXPECT_FALSE(logLines("Error updating table <EVENTLOG>: ").empty()) << "the rows it could not write";
    EXPECT_TRUE(logLines("[FATAL]").empty());

    locker.reset();
    cycles(2);
    EXPECT_EQ(count("SHUTCFG", "counterManual = 600"), 1) << "stored once the database is free";
    EXPECT_EQ(logLines(unavailable).size(), 1U);
}

TEST_F(DeviceTelvaCountdownTest, LowBatteryShortensTheShutdown)
{
    tarvello::DeviceShutCfg shutdown = policy();
    shutdown.counterBatLevel = 20;
    startWith({healthy()}, {shutdown});
    struct Case {
        const char* what;
        std::string low;
        std::vector<int> rows;
    };
    const Case cases[] = {
        {"the status bit", R"("connected": 1, "opBattery": 1, "noVInput": 1, "loBattery": 1)", {26}},
        {"the charge down to the level", R"("connected": 1, "opBattery": 1, "noVInput": 1)", {}},
    };
    for (const Case& c : cases) {
        ups.write({onBattery()});
        ASSERT_TRUE(cyclesUntil(ShutdownCause::EndAutonomy, 1)) << c.what;
        cycles(2);
        newRows();
        ups.write({sandbox::SimulatedUps::device(kId, c.low, R"("vInput": 0, "cBattery": 20)")});
        ASSERT_TRUE(cyclesUntil(ShutdownCause::LoBattery, 1)) << c.what;
        EXPECT_EQ(engine->counter(kId).value(), 12000) << c.what;
        EXPECT_EQ(newRows(), c.rows) << c.what;
        ASSERT_TRUE(cyclesUntilActed(4)) << c.what;
        EXPECT_EQ(newOrders(), std::vector<std::string>{shutdownOrder(0, 1)}) << c.what;
        EXPECT_EQ(newRows(), std::vector<int>{38}) << c.what;
        // The UPS shows the timer of its order for a cycle and is then done
        // with it: the next zero orders it anew.
        cycles(1);
        ups.write({healthy()});
        cycles(3);
        EXPECT_FALSE(engine->counter(kId).isActive()) << c.what;
    }
}

TEST_F(DeviceTelvaCountdownTest, MainsBackBeforeZeroEndsTheCountdownWithoutACancelRow)
{
    startWith({healthy()}, {policy()});
    ups.write({onBattery()});
    cycles(5);
    ups.write({healthy()});
    cycles(1);
    EXPECT_FALSE(engine->counter(kId).isActive());
    EXPECT_EQ(newRows(), (std::vector<int>{10, 24, 11, 18})) << "mains back and the input normal; no cancel row 50";
    cycles(25);
    EXPECT_TRUE(newOrders().empty());
    EXPECT_TRUE(newRows().empty());
}

// Low battery late in a mains failure: its short countdown acts first, and
// the autonomy's runs out while that zero is held. The UPS is already
// shutting down; a second order would restart its delay. The autonomy's zero
// is told all the same, with why nothing is ordered.
TEST_F(DeviceTelvaCountdownTest, ACountdownThatRunsOutWhileAnotherZeroIsHeldOrdersNothingMore)
{
    startWith({healthy()}, {policy()});
    ups.write({onBattery()});
    cycles(13);
    ASSERT_EQ(engine->counter(kId).value(), 24000);
    ups.write({sandbox::SimulatedUps::device(kId, R"("connected": 1, "opBattery": 1, "noVInput": 1, "loBattery": 1)",
                                             R"("vInput": 0, "cBattery": 20)")});
    ASSERT_TRUE(cyclesUntilActed(5));
    EXPECT_EQ(engine->counter(kId).cause(), ShutdownCause::LoBattery);
    newWarnings();
    cycles(10);
    EXPECT_EQ(newWarnings(), std::vector<std::string>{"DeviceTelva: <id=SIM1200001>: Shutdown countdown <EndAutonomy> "
                                                      "(on battery) at zero while the zero of another countdown is "
                                                      "held: the UPS is not ordered again."});
    EXPECT_EQ(newOrders(), std::vector<std::string>{shutdownOrder(0, 1)});
    const std::vector<int> rows = newRows();
    EXPECT_EQ(std::count(rows.begin(), rows.end(), 38), 1) << "one low-battery zero row";
    EXPECT_EQ(std::count(rows.begin(), rows.end(), 36), 0) << "no end-of-autonomy zero row";
}

// A Daskor countdown ordered during a held zero that reaches its own zero
// before the release: told at its zero, with nothing ordered, and reset with
// the held zero.
TEST_F(DeviceTelvaCountdownTest, ADaskorCountdownEndingDuringAHeldZeroIsToldAtItsZero)
{
    tarvello::DeviceShutCfg shutdown = policy();
    shutdown.counterManual = 3;
    startWith({healthy()}, {shutdown});
    // Not stored: given after every start.
    shutdown.counterDasko = 3;
    engine->updDevShutdownConfig(kId, &shutdown);
    engine->manualDevShutdown(kId);
    ASSERT_TRUE(cyclesUntilActed(4));
    EXPECT_EQ(newOrders(), std::vector<std::string>{shutdownOrder(1, 1)});
    newWarnings();

    cycles(1);
    engine->deviceProgDaskor(kId, 1, 1, 3);
    EXPECT_EQ(newOrders(),
              std::vector<std::string>{R"({"command":"progDaskor","counter":3,"id":"SIM1200001","status":1})"});
    cycles(2);
    const std::string device = "DeviceTelva: <id=SIM1200001>: ";
    EXPECT_EQ(newWarnings(), (std::vector<std::string>{
                                 device + "Shutdown countdown <Daskor> (Daskor) started: 3 s to zero.",
                                 device + "Shutdown countdown <Daskor> (Daskor) at zero.",
                             }));
    EXPECT_FALSE(engine->counter(kId).isActive()) << "reset with the held zero";
    cycles(4);
    EXPECT_TRUE(newWarnings().empty());
    EXPECT_TRUE(newOrders().empty());
}

// A zero reached after the hold of an earlier one, while the UPS still
// counts down the shutdown ordered then: the zero is told, acted on and
// recorded, and the UPS is not ordered again, so the first order keeps its
// delay and its flag, whichever order came first.
TEST_F(DeviceTelvaCountdownTest, AZeroWhileAnEarlierOrderStandsIsToldNotOrderedAgain)
{
    const std::string lowBattery = R"("connected": 1, "loBattery": 1)";
    const std::string lowBatteryTimerRuns = R"("connected": 1, "loBattery": 1, "shutdownTimerActive": 1)";
    struct Case {
        const char* what;
        std::function<void()> first;
        std::string firstOrder;
        // Two cycles into the hold of the first zero.
        std::function<void()> second;
        ShutdownCause secondCause;
        int secondRow;
        std::vector<std::string> told;
    };
    const std::string device = "DeviceTelva: <id=SIM1200001>: ";
    const std::string notOrdered = " at zero while the UPS's shutdown ordered at an earlier zero stands: the UPS is not "
                                   "ordered again.";
    const Case cases[] = {
        {"a manual shutdown, then low battery", [this] { engine->manualDevShutdown(kId); }, shutdownOrder(1, 1),
         [&] { ups.write({sandbox::SimulatedUps::device(kId, lowBatteryTimerRuns)}); }, ShutdownCause::LoBattery, 38,
         {device + "Shutdown countdown <LoBattery> (low battery)" + notOrdered}},
        {"low battery, then a manual shutdown",
         [&] { ups.write({sandbox::SimulatedUps::device(kId, lowBattery)}); }, shutdownOrder(0, 1),
         [this] { EXPECT_THROW(engine->manualDevShutdown(kId), tarvello::ZeroHeld) << "refused during the hold"; },
         ShutdownCause::Manual, 37,
         {device + "Shutdown countdown <Manual> (manual shutdown) started: 3 s to zero.",
          device + "Shutdown countdown <Manual> (manual shutdown)" + notOrdered}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tarvello::DeviceShutCfg shutdown = policy();
        shutdown.counterManual = 3;
        shutdown.counterLoBattery = 6;
        startWith({healthy()}, {shutdown});
        c.first();
        ASSERT_TRUE(cyclesUntilActed(4));
        EXPECT_EQ(newOrders(), std::vector<std::string>{c.firstOrder});
        cycles(1);
        c.second();
        cycles(2);
        ASSERT_FALSE(engine->counter(kId).inShutdown()) << "the hold is over";
        newWarnings();
        newRows();
        if (c.secondCause == ShutdownCause::Manual)
            engine->manualDevShutdown(kId);
        ASSERT_TRUE(cyclesUntilActed(3));
        EXPECT_EQ(engine->counter(kId).cause(), c.secondCause);
        EXPECT_EQ(newWarnings(), c.told);
        EXPECT_EQ(newRows().back(), c.secondRow);
        EXPECT_THROW(engine->cancelDevShutdown(kId), tarvello::CancelTooLate);
        cycles(6);
        EXPECT_TRUE(newOrders().empty()) << "the first order stands as it was given";
        EXPECT_FALSE(engine->counter(kId).isActive());
        engine->stop();
        ups.write({healthy()});
    }
}

TEST_F(DeviceTelvaCountdownTest, AFailedOrderIsLoggedNotRecordedAndNotRepeated)
{
    startWith({healthy()}, {policy()});
    ups.write({onBattery()}, R"(, "failingCalls": {"shutdown": -1})");
    ASSERT_TRUE(cyclesUntilActed(25));
    const char* const failure =
        "DeviceTelva: <id=SIM1200001>: Error shutting down device: Error executing libdevice::shutdown().";
    EXPECT_EQ(logLines(failure).size(), 1U);
    EXPECT_EQ(newRows(), (std::vector<int>{10, 24})) << "no row 36 for an order that failed";
    const Regressive countdown = engine->counter(kId);
    EXPECT_EQ(countdown.value(), 0);
    EXPECT_TRUE(countdown.inShutdown()) << "the zero still reaches the clients";
    cycles(3);
    EXPECT_FALSE(engine->counter(kId).isActive());
    cycles(10);
    EXPECT_EQ(logLines(failure).size(), 1U) << "tried once";
    EXPECT_TRUE(newOrders().empty());
}

// Each cause: what starts it, its live value, a cancel, and a second run to
// zero with the orders and row of the cause.
TEST_F(DeviceTelvaCountdownTest, EveryCauseStartsRunsCancelsAndActs)
{
    startWith({healthy()}, {policy()});
    const auto state = [this](const std::string& status, const std::string& vars = R"("cBattery": 100)") {
        return [this, status, vars] { ups.write({sandbox::SimulatedUps::device(kId, status, vars)}); };
    };
    const auto faulty = [this] {
        ups.writeText(R"({"devices": [{"id": "SIM1200001", "family": 1, "model": 1, "status": {"connected": 1},
                          "failures": {"overload": 1}, "vars": {"cBattery": 100}}]})");
    };
    const std::string daskorOrder = R"({"command":"progDaskor","counter":10,"id":"SIM1200001","status":1})";
    struct Case {
        ShutdownCause cause;
        std::function<void()> start;
        int64_t length;
        // What the countdown has left in the cycle that first shows it.
        int64_t shown;
        std::vector<int> startRows;
        std::vector<std::string> startOrders;
        std::vector<std::string> orders;
        int zeroRow;
    };
    const Case cases[] = {
        {ShutdownCause::Manual, [this] { engine->manualDevShutdown(kId); }, 12000, 12000, {37}, {}, {shutdownOrder(1, 1)},
         37},
        {ShutdownCause::EndAutonomy, [this] { ups.write({onBattery()}); }, 60000, 60000, {10, 24}, {},
         {shutdownOrder(0, 1)}, 36},
        {ShutdownCause::LoBattery, state(R"("connected": 1, "loBattery": 1)"), 12000, 12000, {26}, {},
         {shutdownOrder(0, 1)}, 38},
        {ShutdownCause::Failure, faulty, 12000, 12000, {5}, {}, {shutdownOrder(0, 1)}, 39},
        {ShutdownCause::Scheduled,
         state(R"("connected": 1)", R"("cBattery": 100, "nightoffTimer": 600)"),
         12000,
         12000,
         {},
         {},
         {shutdownOrder(1, 1)},
         40},
        // The UPS is programmed at once, and the countdown runs from then:
        // the cycle after the order finds it a cycle's time down.
        {ShutdownCause::Daskor, [this] { engine->deviceProgDaskor(kId, 1, 1, 10); }, 10000, 10000 - CYCLE_MS, {42},
         {daskorOrder}, {}, 42},
    };
    for (const Case& c : cases) {
        const std::string cause = Regressive(c.cause).causeAsStr();
        c.start();
        ASSERT_TRUE(cyclesUntil(c.cause, 2)) << cause;
        EXPECT_EQ(engine->counter(kId).value(), c.shown) << cause;
        EXPECT_EQ(newRows(), c.startRows) << cause;
        EXPECT_EQ(newOrders(), c.startOrders) << cause;
        cycles(1);
        EXPECT_EQ(engine->counter(kId).value(), c.shown - CYCLE_MS) << cause;

        // The UPS times a Daskor order itself: a cancel leaves it running,
        // and says so.
        const bool cancelled = c.cause != ShutdownCause::Daskor;
        if (cancelled)
            EXPECT_NO_THROW(engine->cancelDevShutdown(kId)) << cause;
        else
            EXPECT_THROW(engine->cancelDevShutdown(kId), tarvello::CancelTooLate) << cause;
        cycles(1);
        EXPECT_EQ(engine->counter(kId).isActive(), !cancelled) << cause;
        EXPECT_EQ(newRows(), cancelled ? std::vector<int>{50} : std::vector<int>{}) << cause;

        ups.write({healthy()});
        cycles(1);
        c.start();
        ASSERT_TRUE(cyclesUntil(c.cause, 2)) << cause;
        EXPECT_EQ(newOrders(), c.startOrders) << cause;
        ASSERT_TRUE(cyclesUntilActed(static_cast<int>(c.length / CYCLE_MS) + 1)) << cause;
        EXPECT_EQ(engine->counter(kId).cause(), c.cause) << cause;
        EXPECT_EQ(newOrders(), c.orders) << cause;
        EXPECT_EQ(newRows().back(), c.zeroRow) << cause;
        // The UPS shows the timer of its order for a cycle and is then done
        // with it: the next cause's cancel finds no order left.
        cycles(1);
        ups.write({healthy()});
        cycles(3);
        EXPECT_FALSE(engine->counter(kId).isActive()) << cause;
        newRows();
    }
}

// The administrator's account of two outages in the log: each protective
// step once at WARNING, with the device and the values it needs; nothing
// while a countdown runs, a zero is held or the mains stays away.
TEST_F(DeviceTelvaCountdownTest, AnOutageIsToldOnceStepByStepAtWarning)
{
    startWith({healthy()}, {policy()});
    newWarnings();
    const std::string device = "DeviceTelva: <id=SIM1200001>: ";

    ups.write({onBattery()});
    ASSERT_TRUE(cyclesUntilActed(25));
    cycles(10);  // the held zero, its release and the mains still away
    EXPECT_EQ(newWarnings(), (std::vector<std::string>{
                                 device + "The mains failed: the UPS runs on its battery.",
                                 device + "Shutdown countdown <EndAutonomy> (on battery) started: 60 s to zero.",
                                 device + "Shutdown countdown <EndAutonomy> (on battery) at zero.",
                                 device + "The UPS was ordered to shut down, after its delay of 90 s.",
                             }));
    ups.write({healthy()});
    cycles(3);
    EXPECT_EQ(newWarnings(), std::vector<std::string>{device + "The mains returned: the UPS left its battery."});

    // A second outage: a cancel, then the mains back with nothing running.
    ups.write({onBattery()});
    cycles(2);
    engine->cancelDevShutdown(kId);
    cycles(3);
    ups.write({healthy()});
    cycles(3);
    // What was left depends on whether the cancel or the cycle's update of
    // the countdowns came first.
    EXPECT_THAT(newWarnings(),
                testing::ElementsAre(
                    device + "The mains failed: the UPS runs on its battery.",
                    device + "Shutdown countdown <EndAutonomy> (on battery) started: 60 s to zero.",
                    testing::MatchesRegex(device + "Shutdown countdown <EndAutonomy> \\(on battery\\) cancelled "
                                                   "by request, 5[47] s before zero\\."),
                    device + "The mains returned: the UPS left its battery."));

    // A third: the mains back while the countdown runs.
    ups.write({onBattery()});
    cycles(1);
    ups.write({healthy()});
    cycles(3);
    EXPECT_EQ(newWarnings(), (std::vector<std::string>{
                                 device + "The mains failed: the UPS runs on its battery.",
                                 device + "Shutdown countdown <EndAutonomy> (on battery) started: 60 s to zero.",
                                 device + "The mains returned: the UPS left its battery.",
                                 device + "Shutdown countdown <EndAutonomy> (on battery) stopped: the UPS's state "
                                          "no longer calls for it, 57 s before zero.",
                             }));
}

TEST_F(DeviceTelvaCountdownTest, ARemoteControlSignalThatHoldsIsAManualShutdown)
{
    startWith({healthy()}, {policy()});
    ups.write({sandbox::SimulatedUps::device(kId, R"("connected": 1, "remoteControlActive": 1)")});
    cycles(1);
    EXPECT_FALSE(engine->counter(kId).isActive()) << "seen once";
    cycles(1);
    EXPECT_EQ(newRows(), std::vector<int>{33}) << "still on 3 s later";
    EXPECT_EQ(engine->counter(kId).cause(), ShutdownCause::Manual);
    ASSERT_TRUE(cyclesUntilActed(4));
    EXPECT_EQ(newOrders(), std::vector<std::string>{shutdownOrder(1, 1)});
    EXPECT_EQ(newRows(), std::vector<int>{37});
}

TEST_F(DeviceTelvaCountdownTest, WithoutAnEnabledPolicyNothingCountsDown)
{
    startWith({healthy()}, {});
    ups.write({onBattery()});
    engine->manualDevShutdown(kId);
    cycles(30);
    EXPECT_FALSE(engine->counter(kId).isActive());
    EXPECT_TRUE(newOrders().empty());
    EXPECT_EQ(newRows(), (std::vector<int>{10, 24, 37})) << "the request is recorded all the same";
}

TEST_F(DeviceTelvaCountdownTest, ACountdownKeepsItsTimeWhenTheWallClockIsSet)
{
    startWith({healthy()}, {policy()});
    ups.write({onBattery()});
    cycles(6);
    EXPECT_EQ(engine->counter(kId).value(), 45000);
    clock->setBy(3600 * 1000);  // NTP at boot, during the outage
    cycles(1);
    EXPECT_EQ(engine->counter(kId).value(), 42000) << "not ended at once";
    EXPECT_EQ(logLines("DeviceTelva: The wall clock was set by 3600000 ms").size(), 1U);
    clock->setBy(-2 * 3600 * 1000);
    cycles(1);
    EXPECT_EQ(engine->counter(kId).value(), 39000) << "not stalled";
    cycles(12);
    EXPECT_TRUE(newOrders().empty());
    cycles(1);
    EXPECT_EQ(newOrders(), std::vector<std::string>{shutdownOrder(0, 1)}) << "on time";
}

// A zero held for the clients that poll: a manual start is refused, since
// its zero would order the UPS off again and restart its delay; a Daskor
// order the UPS takes meanwhile outlives the hold, and its countdown runs to
// a zero of its own, told, that orders nothing. What ran at the held zero is
// stopped with its release, and said so. A start of the held cause itself
// changes nothing, as before.
TEST_F(DeviceTelvaCountdownTest, WhatStartsDuringAHeldZeroIsRefusedOrRunsToAZeroOfItsOwn)
{
    startWith({healthy()}, {policy()});
    const std::string device = "DeviceTelva: <id=SIM1200001>: ";
    ups.write({sandbox::SimulatedUps::device(kId, R"("connected": 1, "opBattery": 1, "noVInput": 1, "loBattery": 1)",
                                             R"("vInput": 0, "cBattery": 20)")});
    ASSERT_TRUE(cyclesUntilActed(6));
    ASSERT_EQ(engine->counter(kId).cause(), ShutdownCause::LoBattery);
    EXPECT_EQ(newOrders(), std::vector<std::string>{shutdownOrder(0, 1)});
    newWarnings();

    cycles(1);
    EXPECT_THROW(engine->manualDevShutdown(kId), tarvello::ZeroHeld);
    engine->deviceProgDaskor(kId, 1, 1, 60);
    EXPECT_EQ(newOrders().size(), 1U) << "the Daskor order";
    cycles(2);
    Regressive countdown = engine->counter(kId);
    EXPECT_EQ(countdown.cause(), ShutdownCause::Daskor) << "after the hold";
    EXPECT_EQ(countdown.value(), 4000);
    EXPECT_EQ(newWarnings(), (std::vector<std::string>{
                                 device + "Shutdown countdown <Daskor> (Daskor) started: 10 s to zero.",
                                 device + "Shutdown countdown <EndAutonomy> (on battery) stopped: the zero of "
                                          "another countdown was acted on for it, 39 s before zero.",
                             }));

    ASSERT_TRUE(cyclesUntilActed(2));
    countdown = engine->counter(kId);
    EXPECT_EQ(countdown.cause(), ShutdownCause::Daskor);
    EXPECT_EQ(countdown.value(), 0);
    EXPECT_TRUE(newOrders().empty()) << "the UPS times a Daskor order itself";
    EXPECT_EQ(newWarnings(), std::vector<std::string>{device + "Shutdown countdown <Daskor> (Daskor) at zero."});
    cycles(3);
    EXPECT_FALSE(engine->counter(kId).isActive()) << "no manual countdown ever started";
    EXPECT_TRUE(newWarnings().empty());

    ups.write({healthy()});
    cycles(1);
    newWarnings();
    engine->manualDevShutdown(kId);
    ASSERT_TRUE(cyclesUntilActed(6));
    newOrders();
    EXPECT_NO_THROW(engine->manualDevShutdown(kId)) << "the held cause's own start";
    cycles(3);
    EXPECT_FALSE(engine->counter(kId).isActive());
    EXPECT_TRUE(newOrders().empty());
}

// A Daskor countdown starts between cycles, with the order: a step of the
// wall clock before it, which the next cycle moves every countdown by, is
// not counted into it twice.
TEST_F(DeviceTelvaCountdownTest, ADaskorOrderAfterTheWallClockWasSetKeepsItsLength)
{
    startWith({healthy()}, {policy()});
    clock->setBy(3600 * 1000);
    engine->deviceProgDaskor(kId, 1, 1, 10);
    EXPECT_EQ(engine->counter(kId).value(), 10000);
    cycles(1);
    EXPECT_EQ(engine->counter(kId).value(), 10000 - CYCLE_MS);
}

// The catalogue decides whether a model is ordered to shut down, whether it
// takes the stand-by value and whether it has a night-off timer.
class DeviceTelvaCatalogueTest : public DeviceTelvaCountdownTest {
protected:
    static constexpr const char* kBare = "SIM1200003";          // no shutdown, stand-by or night-off
    static constexpr const char* kShutdownOnly = "SIM1200004";  // a shutdown, but no stand-by

    void SetUp() override
    {
        DeviceTelvaCountdownTest::SetUp();
        const std::string path = install.file("conf/devices.json");
        std::ifstream in(path);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        QJsonObject catalogue = QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
        QJsonArray models = catalogue.value("devices").toArray();
        models.append(QJsonObject{{"family", 1}, {"model", 3}, {"name", "Bare"}, {"caps", QJsonObject{}}});
        models.append(QJsonObject{
            {"family", 1}, {"model", 4}, {"name", "Shutdown only"}, {"caps", QJsonObject{{"hasManualShutdown", 1}}}});
        catalogue.insert("devices", models);
        std::ofstream(path + ".new") << QJsonDocument(catalogue).toJson().toStdString();
        std::filesystem::rename(path + ".new", path);
    }

    static std::string model(const std::string& id, int number, const std::string& status,
                             const std::string& vars = R"("cBattery": 80)")
    {
        return sandbox::SimulatedUps::device(id, status, vars, 1, number);
    }
};

TEST_F(DeviceTelvaCatalogueTest, OrdersStandByAndNightOffFollowTheModel)
{
    const char* const battery = R"("connected": 1, "opBattery": 1)";
    startWith({model(kId, 1, "\"connected\": 1"), model(kBare, 3, "\"connected\": 1"),
               model(kShutdownOnly, 4, "\"connected\": 1")},
              {policy(kId), policy(kBare), policy(kShutdownOnly)});
    ups.write({model(kId, 1, battery), model(kBare, 3, battery), model(kShutdownOnly, 4, battery)});
    ASSERT_TRUE(cyclesUntilActed(25));
    EXPECT_EQ(newOrders(), (std::vector<std::string>{shutdownOrder(0, 1), shutdownOrder(0, 0, kShutdownOnly)}));
    for (const char* id : {kId, kBare, kShutdownOnly})
        EXPECT_TRUE(engine->counter(id).inShutdown()) << id;
    EXPECT_EQ(newRows(kId), (std::vector<int>{10, 36}));
    EXPECT_EQ(newRows(kBare), std::vector<int>{10}) << "marked, without an order or its row";
    EXPECT_EQ(newRows(kShutdownOnly), (std::vector<int>{10, 36}));
    cycles(3);
    for (const char* id : {kId, kBare, kShutdownOnly})
        EXPECT_FALSE(engine->counter(id).isActive()) << id;

    const char* const nightOff = R"("cBattery": 80, "nightoffTimer": 600)";
    ups.write({model(kId, 1, "\"connected\": 1", nightOff), model(kBare, 3, "\"connected\": 1", nightOff)});
    cycles(1);
    EXPECT_EQ(engine->counter(kId).cause(), ShutdownCause::Scheduled);
    EXPECT_FALSE(engine->counter(kBare).isActive()) << "a model without a night-off";
}

}  // namespace
