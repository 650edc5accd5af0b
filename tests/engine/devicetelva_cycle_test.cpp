// The engine's 3-second cycle, driven by hand on the real configuration and
// driver libraries of a staged install directory.
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "log_sync_counter.h"
#include "qel/json.h"

namespace {

using tarvello::DeviceTelva;
using tarvello::LogEntry;

const char* const kFirst = "SIM1200001";
const char* const kSecond = "SIM1200002";

std::string textOf(const std::vector<LogEntry>& rows)
{
    std::string text;
    for (const LogEntry& row : rows)
        text += qel::JsonDocument(row.toJson()).toJson(false) + "\n";
    return text;
}

class DeviceTelvaCycleTest : public EngineFixture {
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        ups.write({ups.device(kFirst), ups.device(kSecond, R"("connected": 1, "opBattery": 1)")});
    }

    long long rowsOfDevice(const char* table, const char* id) { return count(table, std::string("id = '") + id + "'"); }
};

TEST_F(DeviceTelvaCycleTest, NewDevicesAreStoredTrackedAndSampledOnTheirSchedule)
{
    DeviceTelva& telva = startEngine();
    cycles(1);
    const int64_t firstSeen = clock->now();
    const auto devices = telva.devices();
    ASSERT_EQ(devices.size(), 2U);
    EXPECT_TRUE(devices.at(kFirst).flags.connected);
    EXPECT_TRUE(devices.at(kSecond).flags.opBattery);
    EXPECT_EQ(devices.at(kFirst).last, firstSeen);
    EXPECT_EQ(devices.at(kFirst).idPc, std::to_string(firstSeen)) << "the computer id is the time of first storing";
    EXPECT_EQ(telva.countDevices(), (std::vector<std::string>{kFirst, kSecond}));

    cycles(8);  // counters 1 to 8
    EXPECT_EQ(telva.tickCounter(), 9U);
    EXPECT_EQ(telva.devices().at(kFirst).idPc, std::to_string(firstSeen));
    telva.stop();
    for (const char* id : {kFirst, kSecond}) {
        EXPECT_EQ(rowsOfDevice("HISTLOGHOUR", id), 9) << id;
        EXPECT_EQ(rowsOfDevice("HISTLOGDAY", id), 2) << "counters 0 and 8";
        EXPECT_EQ(rowsOfDevice("HISTLOGMONTH", id), 1) << "counter 0";
    }
    EXPECT_EQ(count("DEVICELIST", "idPc = '" + std::to_string(firstSeen) + "'"), 2);
    EXPECT_EQ(count("HISTLOGHOUR", "id = 'SIM1200002' AND flag_opBattery = 1 AND flag_connected = 1"), 9);
    EXPECT_EQ(count("EVENTLOG", "event = 0"), 0) << "a device met for the first time gets no start row";
    EXPECT_EQ(count("EVENTLOG", "event = 10"), 1) << "but the rows of what it reports, such as battery operation";
}

TEST_F(DeviceTelvaCycleTest, RowsBecomeDurableEveryEighthCycle)
{
    DeviceTelva& telva = startEngine();
    telva.setTickCounter(1);
    cycles(7);  // counters 1 to 7
    EXPECT_EQ(count("HISTLOGHOUR"), 0);
    cycles(1);  // counter 8 commits before it samples
    EXPECT_EQ(rowsOfDevice("HISTLOGHOUR", kFirst), 7);
    cycles(8);
    EXPECT_EQ(rowsOfDevice("HISTLOGHOUR", kFirst), 15);
}

// The hour rows of the cycles between two commits are served at once and
// reach the table together at the commit: all of them, in order, once each.
// Whatever commits (the eighth cycle, a settings write, the stop) writes the
// rows held so far first.
TEST_F(DeviceTelvaCycleTest, HourRowsAreServedAtOnceAndStoredWholeAtEachCommit)
{
    DeviceTelva& telva = startEngine();
    telva.setTickCounter(1);
    for (size_t cycle = 1; cycle <= 7; ++cycle) {
        cycles(1);
        const std::vector<LogEntry> served = telva.deviceLogHour(kFirst);
        ASSERT_EQ(served.size(), cycle);
        EXPECT_EQ(served.back().dateTime, clock->now() / 1000 * 1000) << "this cycle's row, served at once";
    }
    const std::vector<LogEntry> heldRows = telva.deviceLogHour(kFirst);
    cycles(1);  // counter 8 writes and commits the seven before it samples
    EXPECT_EQ(textOf(rowsOf("HISTLOGHOUR", kFirst)), textOf(heldRows));

    cycles(2);  // 9 and 10, held
    tarvello::TavConfig general;
    general.theme = 5;
    telva.updTarvelloConfig(&general);
    cycles(1);  // 11 stores the settings and commits
    EXPECT_EQ(count("TAVCFG", "theme = 5"), 1);
    EXPECT_EQ(textOf(rowsOf("HISTLOGHOUR", kFirst)), textOf(telva.deviceLogHour(kFirst)))
        << "a settings write commits the rows of the cycles before it and of its own";

    cycles(3);
    const std::vector<LogEntry> served = telva.deviceLogHour(kFirst);
    telva.stop();
    EXPECT_EQ(served.size(), 14U);
    EXPECT_EQ(textOf(rowsOf("HISTLOGHOUR", kFirst)), textOf(served)) << "the stop writes the rows it holds";
    EXPECT_EQ(textOf(rowsOf("HISTLOGHOUR", kSecond)), textOf(telva.deviceLogHour(kSecond)));
}

// A cycle in the second of the one before (the wall clock set back) has the
// key of a row already taken: it is refused at once and served once.
TEST_F(DeviceTelvaCycleTest, AnHourRowOfATakenSecondIsRefusedAtOnce)
{
    DeviceTelva& telva = startEngine();
    telva.setTickCounter(1);
    cycles(2);
    clock->setBy(-CYCLE_MS);
    cycles(1);
    EXPECT_EQ(telva.deviceLogHour(kFirst).size(), 2U);
    EXPECT_EQ(logLines("Error updating table <HISTLOGHOUR>: ").size(), 2U) << "one per device";
    cycles(1);
    telva.stop();
    EXPECT_EQ(textOf(rowsOf("HISTLOGHOUR", kFirst)), textOf(telva.deviceLogHour(kFirst)));
    EXPECT_EQ(rowsOfDevice("HISTLOGHOUR", kFirst), 3);
}

TEST_F(DeviceTelvaCycleTest, AVanishedDeviceIsStoredOnceAndSampledAsDisconnected)
{
    DeviceTelva& telva = startEngine();
    telva.setTickCounter(1);
    cycles(2);
    ups.write({ups.device(kFirst), ups.device(kSecond)}, R"(, "unplugged": ["SIM1200001"])");
    cycles(1);
    const int64_t lastSeen = clock->now();
    const tarvello::Device gone = telva.devices().at(kFirst);
    EXPECT_FALSE(gone.flags.connected);
    EXPECT_EQ(gone.vars.vInput, 0);
    EXPECT_EQ(gone.vars.cBattery, 0);
    EXPECT_EQ(gone.port.type, tarvello::PortType::Unknown);
    EXPECT_EQ(gone.last, lastSeen);
    cycles(2);
    telva.stop();

    EXPECT_EQ(count("DEVICELIST", "id = 'SIM1200001' AND last = " + std::to_string(lastSeen)), 1)
        << "stored once, when it vanished";
    EXPECT_EQ(rowsOfDevice("HISTLOGHOUR", kFirst), 5);
    EXPECT_EQ(count("HISTLOGHOUR", "id = 'SIM1200001' AND flag_connected = 0 AND var_vInput = 0"), 3);

    telva.start();
    ups.write({ups.device(kFirst), ups.device(kSecond)});
    cycles(1);
    EXPECT_TRUE(telva.devices().at(kFirst).flags.connected);
}

TEST_F(DeviceTelvaCycleTest, TheCounterWrapsAndTheWrapCycleSamplesLikeAFirstOne)
{
    DeviceTelva& telva = startEngine();
    telva.setTickCounter(DeviceTelva::LAST_TICK - 1);
    cycles(2);
    EXPECT_EQ(telva.tickCounter(), 0U);
    telva.stop();
    EXPECT_EQ(rowsOfDevice("HISTLOGDAY", kFirst), 0);
    EXPECT_EQ(rowsOfDevice("HISTLOGMONTH", kFirst), 0);

    telva.start();  // the counter goes on where it stopped
    EXPECT_EQ(telva.tickCounter(), 0U);
    cycles(1);
    EXPECT_EQ(telva.tickCounter(), 1U);
    telva.stop();
    EXPECT_EQ(rowsOfDevice("HISTLOGHOUR", kFirst), 3);
    EXPECT_EQ(rowsOfDevice("HISTLOGDAY", kFirst), 1);
    EXPECT_EQ(rowsOfDevice("HISTLOGMONTH", kFirst), 1);
}

TEST_F(DeviceTelvaCycleTest, SettingsWritesAreAllStoredInTheNextCycle)
{
    DeviceTelva& telva = startEngine();
    tarvello::TavConfig general;
    general.theme = 4;
    telva.updTarvelloConfig(&general);
    tarvello::NotifyConfig notify;
    notify.option = 3;
    telva.updNotifyConfig(&notify);
    telva.setTickCounter(6);
    cycles(1);  // the start's own cycle, which wrote its start rows, serves them too
    EXPECT_EQ(count("TAVCFG", "theme = 4"), 1) << "on disk at the end of the cycle that stored it";
    EXPECT_EQ(count("NOTIFYCFG", "option = 3"), 1);
    EXPECT_EQ(telva.tarvelloConfig().theme, 4U);
}

TEST_F(DeviceTelvaCycleTest, AWriteTheTableRefusesWaitsAndTheCycleGoesOn)
{
    DeviceTelva& telva = startEngine();
    telva.stop();
    for (const char* write : {"INSERT", "UPDATE"})
        execute(std::string("CREATE TRIGGER refuse_") + write + " BEFORE " + write +
                " ON TAVCFG BEGIN SELECT RAISE(ABORT, 'refused by the test'); END");
    telva.start();
    tarvello::TavConfig general;
    telva.updTarvelloConfig(&general);
    tarvello::NotifyConfig notify;
    notify.valSecond = 60000;
    telva.updNotifyConfig(&notify);
    telva.setTickCounter(5);
    cycles(3);  // 5, 6 and 7 try to store both, and each time the table refuses
    EXPECT_EQ(telva.tickCounter(), 8U);
    cycles(1);  // and 8 too; the history is committed before each try
    EXPECT_EQ(count("NOTIFYCFG", "valSecond = 60000"), 1) << "stored beside the refused write";
    EXPECT_EQ(telva.tarvelloConfig().toString(), general.toString()) << "answered from memory meanwhile";
    EXPECT_EQ(rowsOfDevice("HISTLOGHOUR", kFirst), 4);
    cycles(16);
    EXPECT_EQ(telva.tickCounter(), 25U);
    EXPECT_EQ(rowsOfDevice("HISTLOGHOUR", kFirst), 20);
    EXPECT_EQ(logLines("DeviceTelva: Error storing <TavConfig>: ").size(), 1U)
        << "logged when it starts failing, not every cycle";
}

// However the table refuses a write (ABORT undoes the statement, FAIL keeps
// what the statement did, ROLLBACK ends the whole transaction), on a new row
// or a rewrite, the writes beside it are stored in that cycle. The refused
// one waits in memory, is one line while it is refused and one when the
// table takes it, is named at a stop, and is stored once the table takes it;
// no cycle commits for it alone.
TEST_F(DeviceTelvaCycleTest, AWriteTheTableRefusesHoldsBackNoOther)
{
    struct Case {
        const char* raise;
        const char* statement;
    };
    const Case cases[] = {{"ABORT", "INSERT"}, {"FAIL", "INSERT"}, {"ROLLBACK", "INSERT"},
                          {"ABORT", "UPDATE"}, {"FAIL", "UPDATE"}, {"ROLLBACK", "UPDATE"}};
    const LogSyncCounter logSyncs;
    DeviceTelva& telva = startEngine();
    cycles(1);
    uint32_t round = 0;
    for (const Case& refusal : cases) {
        ++round;
        SCOPED_TRACE(std::string("RAISE(") + refusal.raise + ") on " + refusal.statement);
        telva.stop();
        // The dial-out settings are written third, between the mail's and
        // the policy's; an update needs the row the round before stored.
        if (std::string(refusal.statement) == "INSERT")
            execute("DELETE FROM DIALCFG");
        execute(std::string("CREATE TRIGGER refuse BEFORE ") + refusal.statement + " ON DIALCFG BEGIN SELECT RAISE(" +
                refusal.raise + ", 'refused by the test'); END");
        telva.start();
        tarvello::DeviceMailCfg mail;
        mail.id = kFirst;
        mail.port = 100 + round;
        telva.updDevMailConfig(kFirst, &mail);
        tarvello::DeviceDialCfg dial;
        dial.id = kFirst;
        dial.trigger = round;
        telva.updDevDialerConfig(kFirst, &dial);
        tarvello::DeviceShutCfg policy;
        policy.id = kFirst;
        policy.enabled = 1;
        policy.counterManual = 60 + round;
        telva.updDevShutdownConfig(kFirst, &policy);
        tarvello::NotifyConfig notify;
        notify.valPercent = round;
        telva.updNotifyConfig(&notify);
        cycles(1);
        EXPECT_EQ(count("MAILCFG", "id = 'SIM1200001' AND port = " + std::to_string(100 + round)), 1);
        EXPECT_EQ(count("SHUTCFG", "id = 'SIM1200001' AND counterManual = " + std::to_string(60 + round)), 1);
        EXPECT_EQ(count("NOTIFYCFG", "valPercent = " + std::to_string(round)), 1);
        EXPECT_EQ(count("DIALCFG", "trigger = " + std::to_string(round)), 0);
        EXPECT_EQ(telva.devDialerConfig(kFirst).trigger, round) << "answered from memory";
        cycles(1);  // the commit after a copy into the file starts the log anew
        const int syncs = logSyncs.count();
        cycles(2);
        EXPECT_EQ(logSyncs.count(), syncs) << "no commit waits for the disk for a refused write alone";
        telva.stop();
        EXPECT_EQ(logLines("<id=SIM1200001>: Error storing <DialCfg>: ").size(), 2 * round)
            << "one line while it is refused, one at the stop";
        EXPECT_EQ(logLines("<id=SIM1200001>: Error storing <DialCfg>: not stored at the stop: ").size(), round);

        execute("DROP TRIGGER refuse");
        telva.start();
        cycles(1);
        EXPECT_EQ(count("DIALCFG", "id = 'SIM1200001' AND trigger = " + std::to_string(round)), 1);
        EXPECT_EQ(logLines("<id=SIM1200001>: Works again after 5 failures: storing <DialCfg>.").size(), round);
    }
    EXPECT_EQ(logLines("Error storing <").size(), 2 * std::size(cases)) << "no other write was told refused";
}

TEST_F(DeviceTelvaCycleTest, ARefusedWriteOfTheEventSettingsEndsWithTheOneThatReplacedIt)
{
    // The event settings and their clearing replace each other in the queue;
    // the refusal of the one replaced ends when the other is stored.
    struct Case {
        const char* refused;   // the statement the table refuses
        const char* replaced;  // the write refused and then replaced
    };
    const Case cases[] = {{"INSERT", "EventApp"}, {"DELETE", "ClearEvents"}};
    tarvello::DeviceEventApp events;
    events.id = kFirst;
    events.stateValue = 7;
    DeviceTelva& telva = startEngine();
    cycles(1);
    for (const Case& refusal : cases) {
        SCOPED_TRACE(std::string("refused: ") + refusal.replaced);
        const bool clearingRefused = std::string(refusal.replaced) == "ClearEvents";
        if (clearingRefused) {
            telva.updDevEventApp(kFirst, &events);  // a row for the clearing to delete
            cycles(1);
        }
        telva.stop();
        ASSERT_EQ(count("EVENTAPP", "id = 'SIM1200001'"), clearingRefused ? 1 : 0);
        execute(std::string("CREATE TRIGGER refuse BEFORE ") + refusal.refused +
                " ON EVENTAPP BEGIN SELECT RAISE(ABORT, 'refused by the test'); END");
        telva.start();
        if (clearingRefused)
            telva.clearEventsDevice(kFirst);
        else
            telva.updDevEventApp(kFirst, &events);
        cycles(2);
        const std::string refusedStep = std::string("storing <") + refusal.replaced + ">";
        EXPECT_EQ(logLines("<id=SIM1200001>: Error " + refusedStep + ": ").size(), 1U);
        if (clearingRefused)
            telva.updDevEventApp(kFirst, &events);
        else
            telva.clearEventsDevice(kFirst);
        cycles(1);
        EXPECT_EQ(logLines("<id=SIM1200001>: Works again after 2 failures: " + refusedStep + ".").size(), 1U)
            << "the refusal ends when the write that replaced it is stored";
        telva.stop();
        EXPECT_EQ(count("EVENTAPP", "id = 'SIM1200001'"), clearingRefused ? 1 : 0);
        EXPECT_TRUE(logLines("not stored at the stop").empty());
        execute("DROP TRIGGER refuse");
        telva.start();
    }
    EXPECT_EQ(logLines("Error storing <").size(), std::size(cases)) << "no other write was told refused";
}

// A trigger that ignores a write (RAISE(IGNORE)) leaves the row as it was
// while SQLite reports success: on every settings table, for a new row and
// a rewrite alike, the write is told refused once, answered from memory,
// kept queued, named at the stop, and stored once the table takes it.
TEST_F(DeviceTelvaCycleTest, AWriteATriggerIgnoresIsKeptAndToldAsRefused)
{
    struct Table {
        const char* name;
        const char* kind;
        const char* column;  // holds the round's number
    };
    const Table tables[] = {
        {"TAVCFG", "TavConfig", "theme"},   {"NOTIFYCFG", "NotifyConfig", "valPercent"},
        {"SCHEDULE", "Schedule", "hourOff"}, {"MAILCFG", "MailCfg", "port"},
        {"EVENTAPP", "EventApp", "idEvent1"}, {"DIALCFG", "DialCfg", "trigger"},
        {"SHUTCFG", "ShutCfg", "counterManual"},
    };
    DeviceTelva& telva = startEngine();
    const auto writeEach = [&](uint32_t round) {
        tarvello::TavConfig general;
        general.theme = round;
        telva.updTarvelloConfig(&general);
        tarvello::NotifyConfig notify;
        notify.valPercent = round;
        telva.updNotifyConfig(&notify);
        // A device's record with one field at the round's number.
        const auto writeDevice = [&](auto record, auto field, auto update) {
            record.id = kFirst;
            record.*field = round;
            (telva.*update)(kFirst, &record);
        };
        tarvello::DeviceSchedule schedule;
        schedule.utcOff = static_cast<uint32_t>(clock->now() / 1000 + 30 * 86400);  // kept only with an off instant
        writeDevice(schedule, &tarvello::DeviceSchedule::hourOff, &DeviceTelva::updDevSchedule);
        writeDevice(tarvello::DeviceMailCfg(), &tarvello::DeviceMailCfg::port, &DeviceTelva::updDevMailConfig);
        writeDevice(tarvello::DeviceEventApp(), &tarvello::DeviceEventApp::idEvent1, &DeviceTelva::updDevEventApp);
        writeDevice(tarvello::DeviceDialCfg(), &tarvello::DeviceDialCfg::trigger, &DeviceTelva::updDevDialerConfig);
        writeDevice(tarvello::DeviceShutCfg(), &tarvello::DeviceShutCfg::counterManual,
                    &DeviceTelva::updDevShutdownConfig);
    };
    const auto stored = [&](const Table& table, uint32_t round) {
        return count(table.name, std::string(table.column) + " = " + std::to_string(round));
    };
    cycles(1);
    uint32_t round = 1;
    writeEach(round);
    cycles(1);
    for (const char* statement : {"INSERT", "UPDATE"}) {
        SCOPED_TRACE(statement);
        const uint32_t previous = round++;
        const bool rewrite = std::string(statement) == "UPDATE";
        telva.stop();
        for (const Table& table : tables) {
            ASSERT_EQ(stored(table, previous), 1) << table.name;
            if (!rewrite)
                execute(std::string("DELETE FROM ") + table.name);
            execute(std::string("CREATE TRIGGER ignored_") + table.name + " BEFORE " + statement + " ON " +
                    table.name + " BEGIN SELECT RAISE(IGNORE); END");
        }
        telva.start();
        cycles(1);
        writeEach(round);
        cycles(2);
        EXPECT_EQ(telva.tarvelloConfig().theme, round) << "answered from memory";
        EXPECT_EQ(telva.devDialerConfig(kFirst).trigger, round);
        for (const Table& table : tables) {
            SCOPED_TRACE(table.name);
            const std::string refused =
                std::string("Error storing <") + table.kind + ">: Error executing query. The write to <" +
                table.name + "> changed no row: the database ignored it. It is kept in memory and stored again";
            EXPECT_EQ(logLines(refused).size(), round - 1) << "once while it is ignored";
            EXPECT_EQ(stored(table, previous), rewrite ? 1 : 0) << "the row as it was";
            EXPECT_EQ(stored(table, round), 0);
        }
        telva.stop();
        for (const Table& table : tables) {
            SCOPED_TRACE(table.name);
            EXPECT_EQ(logLines(std::string("Error storing <") + table.kind + ">: not stored at the stop: ").size(),
                      round - 1);
            execute(std::string("DROP TRIGGER ignored_") + table.name);
        }
        telva.start();
        cycles(1);
        for (const Table& table : tables)
            EXPECT_EQ(stored(table, round), 1) << table.name << ": stored once the table takes it";
    }
}

TEST_F(DeviceTelvaCycleTest, ARowTheTableRefusesKeepsNoneOfTheOthersOut)
{
    DeviceTelva& telva = startEngine();
    telva.stop();
    execute(
        "CREATE TRIGGER refuse BEFORE INSERT ON HISTLOGHOUR WHEN NEW.id = 'SIM1200001' "
        "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END");
    telva.start();
    cycles(3);
    telva.stop();
    EXPECT_EQ(rowsOfDevice("HISTLOGHOUR", kFirst), 0);
    EXPECT_EQ(rowsOfDevice("HISTLOGHOUR", kSecond), 3);
    EXPECT_EQ(logLines("<id=SIM1200001>: Error updating table <HISTLOGHOUR>: ").size(), 1U)
        << "one line while the table keeps refusing the device's rows";
    EXPECT_TRUE(telva.deviceLogHour(kFirst).empty()) << "no refused row is served";
    EXPECT_EQ(textOf(telva.deviceLogHour(kSecond)), textOf(rowsOf("HISTLOGHOUR", kSecond)));
}

TEST_F(DeviceTelvaCycleTest, HistoryReadsGiveWhatTheTablesHoldThroughPruning)
{
    DeviceTelva& telva = startEngine();
    telva.setTickCounter(DeviceTelva::MONTH_TICKS - 10);
    cycles(20);  // a month sample and day samples among them
    telva.stop();
    telva.start();                    // stop and start rows
    clock->advance(2 * 3600 * 1000);  // the hour rows so far fall out of the retention
    cycles(5);
    clock->advance(2 * 24 * 3600 * 1000);  // and the day rows
    cycles(12);
    telva.stop();

    EXPECT_EQ(rowsOfDevice("HISTLOGHOUR", kFirst), 12);
    EXPECT_EQ(rowsOfDevice("HISTLOGDAY", kFirst), 2);
    for (const char* id : {kFirst, kSecond}) {
        EXPECT_EQ(textOf(telva.deviceLog(id)), textOf(rowsOf("EVENTLOG", id))) << id;
        EXPECT_EQ(textOf(telva.deviceLogHour(id)), textOf(rowsOf("HISTLOGHOUR", id))) << id;
        EXPECT_EQ(textOf(telva.deviceLogDay(id)), textOf(rowsOf("HISTLOGDAY", id))) << id;
        EXPECT_EQ(textOf(telva.deviceLogMonth(id)), textOf(rowsOf("HISTLOGMONTH", id))) << id;
    }
    EXPECT_FALSE(telva.deviceLogMonth(kFirst).empty());
    EXPECT_FALSE(telva.deviceLog(kFirst).empty());
}

// Reads never serve an hour row past the hour's retention; the table keeps
// such rows for at most a minute, pruned once a minute instead of every
// cycle.
TEST_F(DeviceTelvaCycleTest, TablesArePrunedOnceAMinuteWhileReadsKeepTheRetention)
{
    constexpr int64_t kMinute = 60 * 1000;
    constexpr int64_t kRetention = 3600 * 1000;  // hist.hours=1 of the shipped configuration
    DeviceTelva& telva = startEngine();
    telva.setTickCounter(1);
    cycles(40);  // two minutes of hour rows
    // The rows of those two minutes fall out of the retention one by one
    // over the next two minutes.
    clock->advance(kRetention - 2 * kMinute);
    for (int i = 0; i < 39; ++i) {
        cycles(1);
        for (const LogEntry& row : telva.deviceLogHour(kFirst))
            ASSERT_GT(row.dateTime, clock->now() - kRetention) << "cycle " << i;
    }
    const std::vector<LogEntry> served = telva.deviceLogHour(kFirst);
    telva.stop();
    const std::vector<LogEntry> stored = rowsOf("HISTLOGHOUR", kFirst);
    ASSERT_FALSE(served.empty());
    ASSERT_GT(stored.size(), served.size()) << "the table is not pruned every cycle";
    EXPECT_EQ(textOf(std::vector<LogEntry>(stored.end() - static_cast<std::ptrdiff_t>(served.size()), stored.end())),
              textOf(served));
    EXPECT_GE(stored.front().dateTime, clock->now() - kRetention - kMinute - CYCLE_MS)
        << "nothing stays in the table more than a minute past the retention";
}

// A retention that reaches before 1970, or beyond 32 bits of months, is a
// "keep everything": no cycle deletes a row.
TEST_F(DeviceTelvaCycleTest, ARetentionBeyondTheEpochOrThirtyTwoBitsKeepsEveryRow)
{
    const std::string huge = "4294967295";
    const std::vector<std::vector<std::pair<std::string, std::string>>> retentions = {
        {{"hist.hours", huge}, {"hist.days", huge}, {"hist.months", "1200"}, {"event.months", "1200"}},
        {{"hist.hours", "1"}, {"hist.days", "1"}, {"hist.months", huge}, {"event.months", huge}},
    };
    long long run = 0;
    for (const auto& retention : retentions) {
        ++run;
        for (const auto& [key, value] : retention)
            sandbox::setIniValue(install.file("conf/telva.conf"), key, value);
        DeviceTelva& telva = startEngine();
        cycles(10);  // a month sample and two day samples, pruning on nine cycles
        telva.stop();
        const std::string what = "run " + std::to_string(run);
        EXPECT_EQ(rowsOfDevice("HISTLOGHOUR", kFirst), 10 * run) << what;
        EXPECT_EQ(rowsOfDevice("HISTLOGDAY", kFirst), 2 * run) << what;
        EXPECT_EQ(rowsOfDevice("HISTLOGMONTH", kFirst), run) << what;
        EXPECT_EQ(count("EVENTLOG", "id = 'SIM1200002' AND event = 10"), run) << what << ": a battery row per run";
        EXPECT_EQ(textOf(telva.deviceLogMonth(kFirst)), textOf(rowsOf("HISTLOGMONTH", kFirst))) << what;
    }
}

}  // namespace
