#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/db/logdao.h"
#include "engine/db/sqldatabase.h"
#include "engine/devicetelva.h"
#include "qel/datetime.h"
#include "qel/logger.h"
#include "support/sandbox.h"

// Clocks that move only when the test moves them.
class ManualClock : public tarvello::EngineClock {
public:
    explicit ManualClock(int64_t start) : fNow(start) {}
    int64_t now() const override { return fNow; }
    int64_t monotonic() const override { return fMonotonic; }
    // Time passes: both clocks move on.
    void advance(int64_t ms)
    {
        fNow += ms;
        fMonotonic += ms;
    }
    // The wall clock is set, by a person or NTP: only it moves.
    void setBy(int64_t ms) { fNow += ms; }

private:
    std::atomic<int64_t> fNow;
    std::atomic<int64_t> fMonotonic{0};
};

// The engine on the real config.so and device.so of a staged install
// directory, its cycles driven by hand on a clock that moves 3 s per cycle,
// its log lines in log/tavsvc.log, and a second connection to its telva.db
// that sees what was committed, as another program would.
class EngineFixture : public testing::Test {
protected:
    static constexpr int64_t CYCLE_MS = 3000;

    EngineFixture() : ups(install), clock(std::make_shared<ManualClock>(qel::DateTime::now())) {}

    void SetUp() override
    {
        qel::LoggerConfig config("devicetelva", qel::LOG_LEVEL_TRACE, qel::LOG_OUTPUT_FILE);
        config.file = logPath();
        qel::Logger::getLogger("devicetelva")->configure(config);
    }

    void TearDown() override
    {
        engine.reset();
        qel::Logger::getLogger("devicetelva")
            ->configure(qel::LoggerConfig("devicetelva", qel::LOG_LEVEL_FATAL, qel::LOG_OUTPUT_NONE));
    }

    // The install directory and clock of the test, cycles only by hand.
    tarvello::DeviceTelvaSetup manualSetup() const
    {
        tarvello::DeviceTelvaSetup setup;
        setup.installDirectory = install.path();
        setup.clock = clock;
        setup.tickInterval = 0;
        // The tests read the database beside the running engine.
        setup.databaseLocking = qel::SqlLocking::Shared;
        return setup;
    }

    tarvello::DeviceTelva& makeEngine(const tarvello::DeviceTelvaSetup& setup)
    {
        engine = std::make_unique<tarvello::DeviceTelva>(setup);
        return *engine;
    }

    tarvello::DeviceTelva& makeEngine() { return makeEngine(manualSetup()); }

    tarvello::DeviceTelva& startEngine()
    {
        makeEngine().start();
        return *engine;
    }

    // Cycles 3 s apart, as the timer runs them.
    void cycles(int count)
    {
        for (int i = 0; i < count; ++i) {
            clock->advance(CYCLE_MS);
            engine->tick();
        }
    }

    std::string logPath() const { return install.file("log/tavsvc.log"); }

    // The engine's log lines that hold `text`.
    std::vector<std::string> logLines(const std::string& text) const
    {
        std::vector<std::string> lines;
        std::ifstream in(logPath());
        for (std::string line; std::getline(in, line);) {
            if (line.find(text) != std::string::npos)
                lines.push_back(line);
        }
        return lines;
    }

    // The second connection, opened when first asked for.
    qel::SqlDataBase& observer()
    {
        if (!fObserver.isOpen()) {
            qel::SqlDataBaseConfig config;
            config.driver = "QSQLITE";
            config.databaseName = install.file("telva.db");
            fObserver.connect(config);
            fObserver.open();
        }
        return fObserver;
    }

    // Lets another connection take the database for itself; the next ask
    // opens it again.
    void closeObserver() { fObserver.close(); }

    long long count(const std::string& table, const std::string& condition = "1")
    {
        qel::SqlQuery query = observer().query("SELECT count(*) FROM " + table + " WHERE " + condition);
        query.exec();
        return query.next() ? query.value(0).toLLong() : -1;
    }

    // A table's rows of one device, read through the second connection.
    std::vector<tarvello::LogEntry> rowsOf(const char* table, const std::string& id)
    {
        return tarvello::LogDAO(observer(), table).list(id);
    }

    // Runs a statement through the second connection, such as a test's
    // trigger or a damaged table.
    void execute(const std::string& sql) { observer().query(sql).exec(); }

    sandbox::InstallDir install;
    sandbox::SimulatedUps ups;
    std::shared_ptr<ManualClock> clock;
    std::unique_ptr<tarvello::DeviceTelva> engine;

private:
    qel::SqlDataBase fObserver{qel::SqlLocking::Shared};
};
