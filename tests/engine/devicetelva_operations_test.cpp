// The engine's operations on the real configuration and driver libraries of
// a staged install directory: reads from memory, settings writes and
// countdown requests carried out by the cycles that follow, and commands
// that go to the simulated driver at once.
#include <gtest/gtest.h>

#include <QJsonObject>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <thread>
#include <utility>

#include "bindings/canceltoolate.h"
#include "engine_fixture.h"
#include "support/expect_failure.h"

namespace {

using tarvello::DeviceTelva;
using tarvello::LogEntry;
using tarvello::ShutdownCause;

const char* const kFirst = "SIM1200001";
const char* const kSecond = "SIM1200002";
const char* const kUnknown = "UNKNOWN001";
const char* const kTooLong = "SIM12000011";
const char* const kNullOrEmpty = "Device id <null> or <empty> not found.";
const char* const kLongId = "Device id longer than 10 characters.";

constexpr int kInvalidArgument = -202;
constexpr int kNotFound = -302;

// Manual and Daskor countdowns long enough to stay running through a test.
tarvello::DeviceShutCfg longCountdowns(const char* id)
{
    tarvello::DeviceShutCfg policy;
    policy.id = id;
    policy.enabled = 1;
    policy.counterManual = 600;
    policy.counterDasko = 900;
    return policy;
}

// What a cancel answered: "done", or the cause of one too late.
std::string cancelAnswer(DeviceTelva& telva, const char* id)
{
    try {
        telva.cancelDevShutdown(id);
        return "done";
    } catch (const tarvello::CancelTooLate& e) {
        return e.causeName();
    }
}

int rowsWithEvent(const std::vector<LogEntry>& rows, int event)
{
    int count = 0;
    for (const LogEntry& row : rows)
        count += static_cast<int>(row.event) == event ? 1 : 0;
    return count;
}

class DeviceTelvaOperationsTest : public EngineFixture {
protected:
    // The driver's journal entries of one command.
    std::vector<QJsonObject> orders(const char* command) const
    {
        std::vector<QJsonObject> found;
        for (const QJsonObject& order : ups.journal()) {
            if (order.value("command").toString() == command)
                found.push_back(order);
        }
        return found;
    }

    // Starts on the given devices and runs the cycles that take them over,
    // with long countdowns in both policies.
    DeviceTelva& startSettled(const std::vector<std::string>& devices)
    {
        ups.write(devices);
        tarvello::DeviceTelvaSetup setup = manualSetup();
        setup.beforeCommandRows = [this] {
            if (duringCommandRows)
                std::exchange(duringCommandRows, nullptr)();
        };
        DeviceTelva& telva = makeEngine(setup);
        telva.start();
        for (const char* id : {kFirst, kSecond}) {
            tarvello::DeviceShutCfg policy = longCountdowns(id);
            telva.updDevShutdownConfig(id, &policy);
        }
        cycles(4);
        return telva;
    }

    int eventRows(const char* id, int event) { return rowsWithEvent(engine->deviceLog(id), event); }

    // Runs once, in the next cycle that carries out a command, between the
    // command and the writing of its event row.
    std::function<void()> duringCommandRows;
};

TEST_F(DeviceTelvaOperationsTest, CommandsReachTheDriverOnlyForADeviceThatTakesThem)
{
    struct State {
        const char* what;
        std::string device;
        bool takesCommands;
    };
    const std::vector<State> states = {
        {"connected", ups.device(kFirst), true},
        {"in stand-by", ups.device(kFirst, R"("connected": 1, "opStandBy": 1)"), false},
        {"starting up", ups.device(kFirst, R"("connected": 1, "opStartup": 1)"), false},
    };
    for (const State& state : states) {
        SCOPED_TRACE(state.what);
        DeviceTelva& telva = startSettled({state.device});
        const size_t before = ups.journal().size();
        const int colourRows = eventRows(kFirst, 41);
        const int shutdownRows = eventRows(kFirst, 37);
        telva.manualDevDischarge(kFirst, 1);
        telva.deviceSetICBattery(kFirst, 2);
        telva.deviceSetLineSense(kFirst, 3);
        telva.changeColorDevice(kFirst, 10, 20, 30, true);
        telva.deviceProgDaskor(kFirst, 1, 1, 45);
        telva.manualDevShutdown(kFirst);
        const std::vector<QJsonObject> journal = ups.journal();
        EXPECT_EQ(journal.size() - before, state.takesCommands ? 5U : 0U);
        cycles(4);
        EXPECT_EQ(telva.counter(kFirst).isActive(), state.takesCommands);
        EXPECT_EQ(eventRows(kFirst, 41) - colourRows, state.takesCommands ? 1 : 0) << "the colour row";
        EXPECT_EQ(eventRows(kFirst, 37) - shutdownRows, state.takesCommands ? 1 : 0) << "the manual shutdown row";
        telva.stop();
    }
    // The orders as the driver got them.
    ASSERT_EQ(orders("progDaskor").size(), 1U);
    EXPECT_EQ(orders("progDaskor")[0].value("status").toInt(), 1);
    EXPECT_EQ(orders("progDaskor")[0].value("counter").toInt(), 45);
    ASSERT_EQ(orders("changeColor").size(), 1U);
    EXPECT_EQ(orders("changeColor")[0].value("blue").toInt(), 30);
    EXPECT_EQ(orders("setLineSense")[0].value("level").toInt(), 3);

    // A device that is gone takes no command either, and says nothing.
    DeviceTelva& telva = startSettled({ups.device(kFirst)});
    ups.write({ups.device(kFirst)}, R"(, "unplugged": ["SIM1200001"])");
    cycles(1);
    const size_t before = ups.journal().size();
    telva.deviceSetICBattery(kFirst, 2);
    telva.manualDevShutdown(kFirst);
    cycles(2);
    EXPECT_EQ(ups.journal().size(), before);
    EXPECT_FALSE(telva.counter(kFirst).isActive());
}

TEST_F(DeviceTelvaOperationsTest, AnOrderTheDriverRefusesIsReportedAndNothingFollowsFromIt)
{
    DeviceTelva& telva = startSettled({ups.device(kFirst)});
    ups.write({ups.device(kFirst)}, R"(, "failingCalls": {"changeColor": -1, "dischargeFullBattery": -1})");
    const std::string notFound = "Device id <SIM1200001> not found.";
    expectFailure([&] { telva.changeColorDevice(kFirst, 1, 2, 3, false); }, kNotFound, notFound);
    expectFailure([&] { telva.manualDevDischarge(kFirst, 2); }, kNotFound, notFound);
    ups.write({ups.device(kFirst)});
    cycles(6);
    EXPECT_EQ(eventRows(kFirst, 41), 0) << "no colour row for a colour the device never took";
    EXPECT_TRUE(orders("dischargeFullBattery").empty()) << "no second stage of a discharge that never began";

    // Taken, a discharge in mode 2 is followed by one order of mode 3 on
    // the fourth cycle after it.
    telva.manualDevDischarge(kFirst, 2);
    cycles(3);
    EXPECT_EQ(orders("dischargeFullBattery").size(), 1U);
    cycles(1);
    ASSERT_EQ(orders("dischargeFullBattery").size(), 2U);
    EXPECT_EQ(orders("dischargeFullBattery")[1].value("mode").toInt(), 3);
    cycles(5);
    EXPECT_EQ(orders("dischargeFullBattery").size(), 2U);
}

TEST_F(DeviceTelvaOperationsTest, TwoDevicesAskingForTheSameBeforeACycleAreBothServedInTurn)
{
    DeviceTelva& telva = startSettled({ups.device(kFirst), ups.device(kSecond)});
    EXPECT_EQ(count("SHUTCFG", "enabled = 1 AND counterManual = 600"), 2)
        << "both policies were stored, each on disk at the end of its cycle";

    telva.manualDevShutdown(kFirst);
    telva.manualDevShutdown(kSecond);
    telva.manualDevShutdown(kFirst);  // asked twice: served once
    cycles(1);
    EXPECT_EQ(telva.counter(kFirst).cause(), ShutdownCause::Manual);
    EXPECT_EQ(telva.counter(kSecond).cause(), ShutdownCause::Manual) << "every request in the next cycle";
    EXPECT_GT(telva.counter(kSecond).value(), 590000);
    cycles(3);
    EXPECT_EQ(eventRows(kFirst, 37), 1);
    EXPECT_EQ(eventRows(kSecond, 37), 1);

    // A running Manual countdown is not asked for again; a cancel stops
    // every countdown of its device and is told in the event log.
    telva.manualDevShutdown(kFirst);
    EXPECT_EQ(cancelAnswer(telva, kFirst), "done");
    EXPECT_EQ(cancelAnswer(telva, kFirst), "done");
    cycles(3);
    EXPECT_EQ(eventRows(kFirst, 37), 1);
    EXPECT_EQ(eventRows(kFirst, 50), 1);
    EXPECT_FALSE(telva.counter(kFirst).isActive());
    EXPECT_EQ(telva.counter(kFirst).value(), -1);
    EXPECT_EQ(telva.counters().at(kSecond).cause(), ShutdownCause::Manual);

    // Nothing runs: a cancel is no request at all.
    telva.cancelDevShutdown(kFirst);
    cycles(2);
    EXPECT_EQ(eventRows(kFirst, 50), 1);

    // A cycle that writes an event row serves the requests all the same.
    ups.write({ups.device(kFirst), ups.device(kSecond, R"("connected": 1, "hiFInput": 1)")});
    telva.manualDevShutdown(kFirst);
    cycles(1);
    EXPECT_EQ(eventRows(kSecond, 17), 1);
    EXPECT_EQ(telva.counter(kFirst).cause(), ShutdownCause::Manual);
}

// Starts, cancels, Daskor orders and settings writes in the orders a person
// or a program may give them, within one cycle and across two. A cancel acts
// when it is answered; whatever cycle follows carries out every request. The
// log tells each countdown's steps in the order they happened: a start
// before what ended it.
TEST_F(DeviceTelvaOperationsTest, AnAnsweredCancelStandsWhateverTheOrderOfRequests)
{
    // CycleCancelling: a cycle, with a cancel while it writes the rows of
    // the commands it carried out.
    enum class Step { Start, Cancel, Daskor, Settings, EventRow, Cycle, CycleCancelling };
    using S = Step;
    struct Case {
        const char* what;
        std::vector<Step> steps;
        ShutdownCause deciding;  // after the steps
        int manualRows;
        int daskorRows;
        int cancelRows;
        // What each cancel answered: "done", or why it came too late.
        std::vector<std::string> answers;
    };
    const Case cases[] = {
        {"a start", {S::Start, S::Cycle}, ShutdownCause::Manual, 1, 0, 0, {}},
        {"a start cancelled before its cycle", {S::Start, S::Cancel, S::Cycle}, ShutdownCause::None, 0, 0, 0,
         {"done"}},
        {"a start cancelled in the next cycle", {S::Start, S::Cycle, S::Cancel, S::Cycle}, ShutdownCause::None, 1, 0, 1,
         {"done"}},
        {"a cancel and a new start", {S::Start, S::Cycle, S::Cancel, S::Start, S::Cycle}, ShutdownCause::Manual, 2, 0,
         1, {"done"}},
        {"a start, a cancel and a start", {S::Start, S::Cancel, S::Start, S::Cycle}, ShutdownCause::Manual, 1, 0, 0,
         {"done"}},
        {"a cancel with nothing running", {S::Cancel, S::Cycle, S::Cycle}, ShutdownCause::None, 0, 0, 0, {"done"}},
        {"a start behind every kind of settings", {S::Settings, S::Start, S::Cycle}, ShutdownCause::Manual, 1, 0, 0,
         {}},
        {"a cancel behind every kind of settings", {S::Start, S::Cycle, S::Settings, S::Cancel, S::Cycle},
         ShutdownCause::None, 1, 0, 1, {"done"}},
        {"a start in a cycle that writes an event row", {S::EventRow, S::Start, S::Cycle}, ShutdownCause::Manual, 1, 0,
         0, {}},
        {"a start cancelled while its cycle writes the rows", {S::Start, S::CycleCancelling, S::Cycle},
         ShutdownCause::None, 1, 0, 1, {"done"}},
        // The UPS times the order from its answer: so does the countdown,
        // which a cancel leaves running, and says so.
        {"a Daskor order cancelled at once", {S::Daskor, S::Cancel, S::Cycle}, ShutdownCause::Daskor, 0, 1, 0,
         {"daskor"}},
        {"a Daskor order the UPS times", {S::Daskor, S::Cycle, S::Cancel, S::Cycle}, ShutdownCause::Daskor, 0, 1, 0,
         {"daskor"}},
        {"a start beside a Daskor order", {S::Start, S::Daskor, S::Cycle, S::Cancel, S::Cycle}, ShutdownCause::Daskor,
         1, 1, 1, {"daskor"}},
    };
    const std::string manualLines = "Shutdown countdown <Manual> (manual shutdown) ";
    size_t manualLinesSeen = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeviceTelva& telva = startSettled({ups.device(kFirst)});
        const size_t shutdownOrders = orders("shutdown").size();
        const int manualRows = eventRows(kFirst, 37);
        const int daskorRows = eventRows(kFirst, 42);
        const int cancelRows = eventRows(kFirst, 50);
        int settingsRound = 0;
        std::vector<std::string> answers;
        const auto cancel = [&] {
            answers.push_back(cancelAnswer(telva, kFirst));
            // In force with the answer: nothing counts down but what the
            // UPS itself times.
            EXPECT_NE(telva.counter(kFirst).cause(), ShutdownCause::Manual);
        };
        for (Step step : c.steps) {
            switch (step) {
            case S::Start:
                telva.manualDevShutdown(kFirst);
                break;
            case S::Cancel:
                cancel();
                break;
            case S::Daskor:
                telva.deviceProgDaskor(kFirst, 1, 1, 30);
                EXPECT_EQ(telva.counter(kFirst).cause(), ShutdownCause::Daskor) << "with the UPS's answer";
                break;
            case S::Settings: {
                ++settingsRound;
                tarvello::DeviceMailCfg mail;
                mail.id = kFirst;
                mail.port = 2500 + settingsRound;
                telva.updDevMailConfig(kFirst, &mail);
                tarvello::DeviceEventApp apps;
                telva.updDevEventApp(kFirst, &apps);
                tarvello::DeviceDialCfg dial;
                telva.updDevDialerConfig(kFirst, &dial);
                tarvello::DeviceShutCfg policy = longCountdowns(kFirst);
                telva.updDevShutdownConfig(kFirst, &policy);
                tarvello::DeviceSchedule schedule;
                telva.updDevSchedule(kFirst, &schedule);
                tarvello::TavConfig general;
                telva.updTarvelloConfig(&general);
                tarvello::NotifyConfig notify;
                telva.updNotifyConfig(&notify);
                telva.changeUserDevice(kFirst, "Ana", "Rack");
                break;
            }
            case S::EventRow:
                ups.write({ups.device(kFirst, R"("connected": 1, "hiFInput": 1)")});
                break;
            case S::Cycle:
                cycles(1);
                break;
            case S::CycleCancelling:
                duringCommandRows = cancel;
                cycles(1);
                EXPECT_FALSE(duringCommandRows) << "the cycle carried out no command";
                break;
            }
        }
        EXPECT_EQ(telva.counter(kFirst).cause(), c.deciding);
        EXPECT_EQ(eventRows(kFirst, 37) - manualRows, c.manualRows) << "manual shutdown rows";
        EXPECT_EQ(eventRows(kFirst, 42) - daskorRows, c.daskorRows) << "Daskor rows";
        EXPECT_EQ(eventRows(kFirst, 50) - cancelRows, c.cancelRows) << "cancel rows";
        EXPECT_EQ(answers, c.answers);
        EXPECT_EQ(orders("shutdown").size(), shutdownOrders) << "no countdown ran out";
        const std::vector<std::string> lines = logLines(manualLines);
        bool running = false;
        for (size_t i = manualLinesSeen; i < lines.size(); ++i) {
            const bool started = lines[i].find(manualLines + "started") != std::string::npos;
            EXPECT_NE(started, running) << lines[i];
            running = started;
        }
        manualLinesSeen = lines.size();
        telva.stop();
        ups.write({ups.device(kFirst)});
    }
}

// A cancel answered before the engine's zero stops the countdown; once the
// zero was acted on, the shutdown ordered stands and the agent still sees it.
TEST_F(DeviceTelvaOperationsTest, ACancelStopsACountdownUpToItsZeroAndNothingAfterIt)
{
    DeviceTelva& telva = startSettled({ups.device(kFirst)});
    tarvello::DeviceShutCfg policy = longCountdowns(kFirst);
    policy.counterManual = 3;  // runs out in the cycle after its start
    telva.updDevShutdownConfig(kFirst, &policy);
    telva.manualDevShutdown(kFirst);
    cycles(1);
    ASSERT_EQ(telva.counter(kFirst).cause(), ShutdownCause::Manual);
    telva.cancelDevShutdown(kFirst);
    cycles(3);
    EXPECT_TRUE(orders("shutdown").empty()) << "the cycle of the zero found nothing to act on";
    EXPECT_FALSE(telva.counter(kFirst).isActive());
    EXPECT_EQ(eventRows(kFirst, 50), 1);

    telva.manualDevShutdown(kFirst);
    cycles(2);
    ASSERT_EQ(orders("shutdown").size(), 1U);
    const size_t linesBefore = logLines("").size();
    try {
        telva.cancelDevShutdown(kFirst);
        ADD_FAILURE() << "the cancel after the zero was answered as done";
    } catch (const tarvello::CancelTooLate& e) {
        EXPECT_EQ(e.cause(), tarvello::CancelTooLate::Cause::Zero);
        EXPECT_EQ(e.getCode(), tarvello::CancelTooLate::ZERO_CODE);
        EXPECT_EQ(e.getMessage(), "Too late to cancel: the countdown reached zero and the shutdown it ordered goes on.");
    }
    EXPECT_EQ(telva.counter(kFirst).cause(), ShutdownCause::Manual);
    EXPECT_EQ(telva.counter(kFirst).value(), 0) << "the held zero stands";
    EXPECT_EQ(logLines("").size(), linesBefore) << "the service logs what a request causes";
    cycles(1);
    EXPECT_EQ(telva.counter(kFirst).value(), 0);
    cycles(3);
    EXPECT_FALSE(telva.counter(kFirst).isActive()) << "the hold ended as it does without a cancel";
    EXPECT_EQ(orders("shutdown").size(), 1U);
    EXPECT_EQ(eventRows(kFirst, 50), 1) << "nothing was cancelled";
}

// The stored writes of a cycle go in one commit: a record rewritten before
// every cycle holds up neither another record nor a command. Triggers of
// the test's own record in which cycle each write reached the table.
TEST_F(DeviceTelvaOperationsTest, ARecordRewrittenEveryCycleHoldsUpNoOtherWrite)
{
    DeviceTelva& telva = startSettled({ups.device(kFirst)});
    telva.stop();
    execute("CREATE TABLE written (tbl TEXT, hourRows INTEGER)");
    for (const char* table : {"MAILCFG", "SHUTCFG", "DEVICELIST"}) {
        for (const char* change : {"INSERT", "UPDATE"}) {
            execute(std::string("CREATE TRIGGER written_") + table + "_" + change + " AFTER " + change + " ON " +
                    table + " BEGIN INSERT INTO written VALUES ('" + table +
                    "', (SELECT count(*) FROM HISTLOGHOUR)); END");
        }
    }
    closeObserver();
    telva.start();
    for (int round = 0; round < 5; ++round) {
        tarvello::DeviceMailCfg mail;
        mail.id = kFirst;
        mail.port = 2500 + round;
        telva.updDevMailConfig(kFirst, &mail);
        if (round == 1) {
            tarvello::DeviceShutCfg policy = longCountdowns(kFirst);
            policy.counterManual = 90;
            telva.updDevShutdownConfig(kFirst, &policy);
            telva.changeUserDevice(kFirst, "Ana", "Rack");
            telva.manualDevShutdown(kFirst);
        }
        cycles(1);
        if (round == 1) {
            EXPECT_EQ(telva.counter(kFirst).cause(), ShutdownCause::Manual);
        }
    }
    telva.stop();
    // Every write of a cycle sees the same hour rows, one per cycle.
    qel::SqlQuery query = observer().query("SELECT tbl, hourRows FROM written ORDER BY rowid");
    query.exec();
    std::map<std::string, std::vector<long long>> cyclesOf;
    while (query.next())
        cyclesOf[query.value(0).toString()].push_back(query.value(1).toLLong());
    ASSERT_EQ(cyclesOf["MAILCFG"].size(), 5U) << "each rewrite in its cycle";
    EXPECT_EQ(cyclesOf["SHUTCFG"], std::vector<long long>{cyclesOf["MAILCFG"][1]});
    EXPECT_EQ(cyclesOf["DEVICELIST"], std::vector<long long>{cyclesOf["MAILCFG"][1]});
    EXPECT_EQ(count("SHUTCFG", "counterManual = 90"), 1);
}

// A write the database refuses stays in memory, is answered from there, and
// is stored by the first commit after the table takes it, with one line for
// the refusal and one for its end; the writes beside it are stored at once.
TEST_F(DeviceTelvaOperationsTest, AWriteTheDatabaseRefusesIsKeptUntilACommitHoldsIt)
{
    DeviceTelva& telva = startSettled({ups.device(kFirst)});
    telva.stop();
    // Mail settings for a device not in the device list are refused.
    execute("CREATE TRIGGER refused BEFORE INSERT ON MAILCFG WHEN NOT EXISTS "
            "(SELECT 1 FROM DEVICELIST WHERE id = NEW.id) BEGIN SELECT RAISE(ABORT, 'no such device'); END");
    closeObserver();
    telva.start();
    tarvello::NotifyConfig notify;
    notify.valPercent = 30;
    telva.updNotifyConfig(&notify);
    tarvello::DeviceMailCfg mail;
    mail.id = kSecond;
    mail.server = "smtp.example";
    telva.updDevMailConfig(kSecond, &mail);
    tarvello::DeviceDialCfg dial;
    dial.id = kFirst;
    dial.trigger = 4;
    telva.updDevDialerConfig(kFirst, &dial);
    cycles(1);
    EXPECT_EQ(count("NOTIFYCFG", "valPercent = 30"), 1);
    EXPECT_EQ(count("DIALCFG", "id = 'SIM1200001' AND trigger = 4"), 1);
    cycles(2);
    EXPECT_EQ(logLines("<id=SIM1200002>: Error storing <MailCfg>: ").size(), 1U);
    EXPECT_EQ(logLines("Error").size(), 1U);
    EXPECT_EQ(telva.devMailConfig(kSecond).server, "smtp.example");

    ups.write({ups.device(kFirst), ups.device(kSecond)});
    cycles(1);
    EXPECT_EQ(logLines("<id=SIM1200002>: Works again after 3 failures: storing <MailCfg>.").size(), 1U);
    telva.stop();
    EXPECT_EQ(count("MAILCFG", "id = 'SIM1200002' AND server = 'smtp.example'"), 1);
}

TEST_F(DeviceTelvaOperationsTest, DaskorProgrammingStartsItsCountdownOnlyWhenAskedToRestart)
{
    DeviceTelva& telva = startSettled({ups.device(kFirst)});
    telva.deviceProgDaskor(kFirst, 1, 0, 30);
    cycles(2);
    EXPECT_FALSE(telva.counter(kFirst).isActive());
    telva.deviceProgDaskor(kFirst, 0, 1, 30);
    cycles(2);
    EXPECT_FALSE(telva.counter(kFirst).isActive());

    // The countdown runs from the order, before any cycle, for the policy's
    // length, not the driver's counter.
    telva.deviceProgDaskor(kFirst, 1, 1, 30);
    EXPECT_EQ(telva.counter(kFirst).cause(), ShutdownCause::Daskor);
    EXPECT_EQ(telva.counter(kFirst).max(), 900000U);
    cycles(1);
    EXPECT_EQ(telva.counter(kFirst).value(), 900000 - CYCLE_MS);
    telva.deviceProgDaskor(kFirst, 1, 1, 30);  // runs already: programmed, not asked again
    cycles(2);
    EXPECT_EQ(orders("progDaskor").size(), 4U);
    EXPECT_EQ(eventRows(kFirst, 42), 1);

    // Switching the policy off resets it, as every countdown.
    tarvello::DeviceShutCfg off = longCountdowns(kFirst);
    off.enabled = 0;
    telva.updDevShutdownConfig(kFirst, &off);
    cycles(1);
    EXPECT_FALSE(telva.counter(kFirst).isActive());
}

TEST_F(DeviceTelvaOperationsTest, UserTextsDeletionAndClearedEventSettingsReachTheTables)
{
    DeviceTelva& telva = startSettled({ups.device(kFirst), ups.device(kSecond)});
    telva.changeUserDevice(kFirst, "Ana", "Rack 2");
    telva.deleteDevice(kSecond);  // connected: left alone
    tarvello::DeviceEventApp apps;
    apps.id = kUnknown;
    telva.updDevEventApp(kUnknown, &apps);
    cycles(3);
    EXPECT_EQ(telva.device(kFirst).userName, "Ana");
    EXPECT_EQ(telva.device(kFirst).userProd, "Rack 2");
    telva.stop();
    EXPECT_EQ(count("EVENTAPP", "id = 'UNKNOWN001'"), 1);
    telva.start();
    cycles(2);
    telva.clearEventsDevice(kUnknown);  // not tracked: its stored settings go all the same

    ups.write({ups.device(kFirst), ups.device(kSecond)}, R"(, "unplugged": ["SIM1200002"])");
    cycles(1);
    telva.deleteDevice(kSecond);
    cycles(3);
    telva.stop();
    EXPECT_EQ(count("DEVICELIST", "id = 'SIM1200001' AND userName = 'Ana' AND userProd = 'Rack 2'"), 1);
    EXPECT_EQ(count("DEVICELIST", "id = 'SIM1200002'"), 0);
    EXPECT_EQ(count("EVENTAPP", "id = 'UNKNOWN001'"), 0);

    // A deleted device stays tracked until the engine starts again without it.
    telva.start();
    EXPECT_EQ(telva.countDevices(), (std::vector<std::string>{kFirst}));
}

// The device's texts are in its state from the answer on, for a device that
// is connected and for one that is away: a read never waits for the cycle.
TEST_F(DeviceTelvaOperationsTest, ANameIsInTheDevicesStateAsSoonAsItIsAnswered)
{
    DeviceTelva& telva = startSettled({ups.device(kFirst), ups.device(kSecond)});
    ups.write({ups.device(kFirst), ups.device(kSecond)}, R"(, "unplugged": ["SIM1200002"])");
    cycles(1);
    for (const char* id : {kFirst, kSecond}) {
        SCOPED_TRACE(id);
        telva.changeUserDevice(id, "Ana", "Rack 2");
        EXPECT_EQ(telva.device(id).userName, "Ana");
        EXPECT_EQ(telva.device(id).userProd, "Rack 2");
        EXPECT_EQ(telva.devices().at(id).userName, "Ana");
    }
}

// A delete and a name write of the same away device, answered in one cycle:
// the later one decides what the device list holds, through a stop and a
// start, while memory shows the name until then either way.
TEST_F(DeviceTelvaOperationsTest, OfADeleteAndANameWriteOfOneDeviceTheLaterStands)
{
    struct Case {
        const char* what;
        bool nameLast;
    };
    const Case cases[] = {{"a delete, then a name", true}, {"a name, then a delete", false}};
    DeviceTelva& telva = startSettled({ups.device(kFirst), ups.device(kSecond)});
    ups.write({ups.device(kFirst), ups.device(kSecond)}, R"(, "unplugged": ["SIM1200002"])");
    cycles(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(telva.device(kSecond).flags.connected);
        const std::string name = std::string("Shelf of ") + c.what;
        if (c.nameLast) {
            telva.deleteDevice(kSecond);
            telva.changeUserDevice(kSecond, name.c_str(), "Rack 2");
        } else {
            telva.changeUserDevice(kSecond, name.c_str(), "Rack 2");
            telva.deleteDevice(kSecond);
        }
        cycles(1);
        EXPECT_EQ(telva.device(kSecond).userName, name);
        telva.stop();
        EXPECT_EQ(count("DEVICELIST", "id = 'SIM1200002' AND userName = '" + name + "'"), c.nameLast ? 1 : 0);
        EXPECT_EQ(count("DEVICELIST", "id = 'SIM1200002'"), c.nameLast ? 1 : 0);
        EXPECT_EQ(count("DEVICELIST", "id = 'SIM1200001'"), 1);
        telva.start();
        const std::vector<std::string> tracked = telva.countDevices();
        EXPECT_EQ(std::count(tracked.begin(), tracked.end(), kSecond), c.nameLast ? 1 : 0);
        if (c.nameLast) {
            EXPECT_EQ(telva.device(kSecond).userName, name);
        }
        cycles(1);
    }
    EXPECT_TRUE(logLines("Error storing <").empty());
}

TEST_F(DeviceTelvaOperationsTest, SettingsAreKeptAtOnceAndStoredOnePerCycleForAnyDevice)
{
    DeviceTelva& telva = startSettled({ups.device(kFirst)});
    tarvello::DeviceMailCfg mail;
    mail.id = kFirst;
    mail.server = "smtp.example";
    tarvello::DeviceDialCfg dial;
    dial.id = kUnknown;
    tarvello::DeviceShutCfg policy = longCountdowns(kFirst);
    policy.counterManual = 90;
    telva.updDevMailConfig(kFirst, &mail);
    telva.updDevDialerConfig(kUnknown, &dial);  // a device the engine does not track
    telva.updDevShutdownConfig(kFirst, &policy);
    EXPECT_EQ(telva.devMailConfig(kFirst).toString(), mail.toString());
    EXPECT_EQ(telva.devShutdownConfig(kFirst).counterManual, 90U);
    telva.stop();  // stores what still waits
    EXPECT_EQ(count("MAILCFG", "server = 'smtp.example'"), 1);
    EXPECT_EQ(count("DIALCFG", "id = 'UNKNOWN001'"), 1);
    EXPECT_EQ(count("SHUTCFG", "id = 'SIM1200001' AND counterManual = 90"), 1);

    // The empty id keeps its record in memory only.
    telva.start();
    tarvello::DeviceMailCfg nobodys;
    nobodys.id = kUnknown;
    telva.updDevMailConfig("", &nobodys);
    EXPECT_EQ(telva.devMailConfig(kUnknown).toString(), tarvello::DeviceMailCfg().toString());
    EXPECT_EQ(telva.devMailConfig(kFirst).server, "smtp.example") << "read back from the table";
    telva.stop();
    EXPECT_EQ(count("MAILCFG"), 1);
}

TEST_F(DeviceTelvaOperationsTest, ReadsOfAnUnknownDeviceAnswerWithoutKeepingAnythingForIt)
{
    DeviceTelva& telva = startSettled({ups.device(kFirst)});
    EXPECT_EQ(telva.devMailConfig(kUnknown).toString(), tarvello::DeviceMailCfg().toString());
    EXPECT_EQ(telva.devEventApp(kUnknown).toString(), tarvello::DeviceEventApp().toString());
    EXPECT_EQ(telva.devDialerConfig(kUnknown).toString(), tarvello::DeviceDialCfg().toString());
    EXPECT_EQ(telva.devShutdownConfig(kUnknown).toString(), tarvello::DeviceShutCfg().toString());
    EXPECT_EQ(telva.devSchedule(kUnknown).toString(), tarvello::DeviceSchedule().toString());
    EXPECT_TRUE(telva.deviceLogHour(kUnknown).empty());
    expectFailure([&] { telva.counter(kUnknown); }, kNotFound, "Device id <UNKNOWN001> not found.");
    expectFailure([&] { telva.device(kUnknown); }, kNotFound, "Device id <UNKNOWN001> not found.");
    cycles(2);
    EXPECT_EQ(telva.countDevices(), (std::vector<std::string>{kFirst}));
    EXPECT_EQ(telva.counters().size(), 1U);
    EXPECT_EQ(telva.devices().size(), 1U);
    EXPECT_EQ(telva.deviceLogHour(kFirst).size(), 6U) << "and no sample for it";

    EXPECT_EQ(telva.config(kFirst).family, 1);
    EXPECT_EQ(telva.config(1, 1).model, 1);
    EXPECT_NO_THROW(telva.detectionConfig());
}

TEST_F(DeviceTelvaOperationsTest, MissingAndOverlongIdsAreRefusedByEveryOperationThatTakesOne)
{
    DeviceTelva& telva = startSettled({ups.device(kFirst)});
    tarvello::DeviceMailCfg mail;
    tarvello::DeviceShutCfg policy;
    // The operations that check the id.
    const std::vector<std::pair<const char*, std::function<void(const char*)>>> checked = {
        {"device", [&](const char* id) { telva.device(id); }},
        {"config", [&](const char* id) { telva.config(id); }},
        {"counter", [&](const char* id) { telva.counter(id); }},
        {"deviceLog", [&](const char* id) { telva.deviceLog(id); }},
        {"devMailConfig", [&](const char* id) { telva.devMailConfig(id); }},
        {"devSchedule", [&](const char* id) { telva.devSchedule(id); }},
        {"deleteDevice", [&](const char* id) { telva.deleteDevice(id); }},
        {"changeUserDevice", [&](const char* id) { telva.changeUserDevice(id, "Ana", "Rack"); }},
        {"changeColorDevice", [&](const char* id) { telva.changeColorDevice(id, 1, 2, 3, false); }},
        {"clearEventsDevice", [&](const char* id) { telva.clearEventsDevice(id); }},
        {"manualDevShutdown", [&](const char* id) { telva.manualDevShutdown(id); }},
        {"cancelDevShutdown", [&](const char* id) { telva.cancelDevShutdown(id); }},
        {"manualDevDischarge", [&](const char* id) { telva.manualDevDischarge(id, 2); }},
        {"deviceSetICBattery", [&](const char* id) { telva.deviceSetICBattery(id, 1); }},
        {"deviceSetLineSense", [&](const char* id) { telva.deviceSetLineSense(id, 1); }},
        {"deviceProgDaskor", [&](const char* id) { telva.deviceProgDaskor(id, 1, 1, 10); }},
    };
    for (const auto& [what, operation] : checked) {
        SCOPED_TRACE(what);
        expectFailure([&] { operation(nullptr); }, kInvalidArgument, kNullOrEmpty);
        expectFailure([&] { operation(""); }, kInvalidArgument, kNullOrEmpty);
        expectFailure([&] { operation(kTooLong); }, kInvalidArgument, kLongId);
    }
    // The settings writes report their table, but refuse an overlong id as
    // the others do.
    expectFailure([&] { telva.updDevMailConfig(nullptr, &mail); }, kNotFound, "Falha ao gravar na tabela MAILCFG");
    expectFailure([&] { telva.updDevShutdownConfig(kFirst, nullptr); }, kNotFound, "Falha ao gravar na tabela SHUTCFG");
    expectFailure([&] { telva.updDevShutdownConfig(kTooLong, &policy); }, kInvalidArgument, kLongId);
    expectFailure([&] { telva.changeUserDevice(kFirst, nullptr, "Rack"); }, kInvalidArgument,
                  "User name or product <null>.");
    cycles(3);
    telva.stop();
    EXPECT_EQ(count("DEVICELIST", "userName = 'Ana'"), 0);
    EXPECT_EQ(count("SHUTCFG", "id <> 'SIM1200001' AND id <> 'SIM1200002'"), 0);
}

// The service reads every 3 s from its timer thread while REST requests
// arrive on others and the engine cycles on its own: run all of it at once
// (under ThreadSanitizer in its build).
TEST_F(DeviceTelvaOperationsTest, ReadsWritesAndCommandsFromSeveralThreadsMeetCyclesSafely)
{
    DeviceTelva& telva = startSettled({ups.device(kFirst), ups.device(kSecond)});
    // A countdown that runs throughout: every cycle brings it down.
    telva.manualDevShutdown(kFirst);
    cycles(1);
    ASSERT_TRUE(telva.counter(kFirst).isActive());
    std::atomic<bool> done{false};
    std::atomic<int> calls{0};
    std::atomic<int> cyclesRun{0};
    const auto repeat = [&](std::function<void()> work) {
        return std::thread([&, work] {
            while (!done) {
                work();
                ++calls;
            }
        });
    };
    std::vector<std::thread> threads;
    threads.push_back(repeat([&] {
        for (const auto& [id, device] : telva.devices()) {
            telva.counter(id.c_str());
            telva.deviceLog(id.c_str());
            telva.devShutdownConfig(id.c_str());
        }
        telva.counters();
        telva.tarvelloConfig();
    }));
    threads.push_back(repeat([&] {
        const int before = cyclesRun;
        tarvello::DeviceShutCfg policy = longCountdowns(kFirst);
        telva.updDevShutdownConfig(kFirst, &policy);
        tarvello::NotifyConfig notify;
        telva.updNotifyConfig(&notify);
        telva.changeUserDevice(kSecond, "Ana", "Rack");
        // A person's pace, counted in cycles however slow the machine runs
        // them.
        while (!done && cyclesRun < before + 4)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }));
    threads.push_back(repeat([&] {
        telva.manualDevShutdown(kSecond);
        telva.cancelDevShutdown(kSecond);
        telva.deviceSetICBattery(kSecond, 1);
        telva.deleteDevice(kSecond);
    }));
    for (int i = 0; i < 60; ++i) {
        cycles(1);
        ++cyclesRun;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    done = true;
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_GT(calls.load(), 40);
    cycles(6);  // the requests still waiting: the first cycle serves them all
    EXPECT_EQ(telva.devices().at(kSecond).userName, "Ana");
    EXPECT_EQ(telva.counter(kFirst).cause(), ShutdownCause::Manual);
    EXPECT_FALSE(telva.counter(kSecond).isActive()) << "every start was followed by an answered cancel";
    telva.stop();
    EXPECT_EQ(count("DEVICELIST", "id = 'SIM1200002' AND userName = 'Ana'"), 1);
    EXPECT_TRUE(logLines("[ERROR]").empty()) << logLines("[ERROR]").front();
}

}  // namespace
