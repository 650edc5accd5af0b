// What the engine's history costs: writing one sample row per device inside
// one transaction, pruning a day of rows, and the size the database keeps per
// device once pruning holds it at the default retention.
#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include "engine/db/logdao.h"
#include "engine/db/sqldatabase.h"
#include "qel/datetime.h"

namespace {

using Clock = std::chrono::steady_clock;
using tarvello::LogDAO;
using tarvello::LogEntry;

constexpr long long kTickMs = 3000;
constexpr long long kStart = 1704067200000;  // 2024-01-01 00:00:00 UTC
constexpr long long kHourMs = 3600LL * 1000;
constexpr long long kDayMs = 24 * kHourMs;

// A temporary telva.db with the four log tables, open.
class LogDatabase {
public:
    LogDatabase()
    {
        qel::SqlDataBaseConfig config;
        config.driver = "QSQLITE";
        config.databaseName = path();
        db.connect(config);
        db.open();
        for (LogDAO* table : {&hour, &day, &month, &events})
            table->createTable();
    }

    std::string path() const { return fDir.filePath("telva.db").toStdString(); }

    double fileMegabytes() const
    {
        struct stat info {};
        return ::stat(path().c_str(), &info) == 0 ? info.st_size / 1e6 : 0;
    }

    QTemporaryDir fDir;
    qel::SqlDataBase db;
    LogDAO hour{db, "HISTLOGHOUR"};
    LogDAO day{db, "HISTLOGDAY"};
    LogDAO month{db, "HISTLOGMONTH"};
    LogDAO events{db, "EVENTLOG"};
};

std::string deviceId(int n)
{
    std::string id = "SMS" + std::to_string(1000000 + n);
    return id.substr(0, 10);
}

// A connected UPS on mains. Constant readings are whole numbers, as a quiet
// line gives; varying ones change every tick in their decimals.
LogEntry sample(const std::string& id, long long time, bool varying, long long tick)
{
    LogEntry e;
    e.id = id;
    e.dateTime = time;
    const float wobble = varying ? static_cast<float>((tick * 7919) % 1000) / 100.0f : 0.0f;
    e.vars.vInput = 127 + wobble;
    e.vars.vOutput = 115 + wobble / 10;
    e.vars.iOutput = 2 + wobble / 100;
    e.vars.pOutput = 35 + wobble;
    e.vars.fOutput = 60 + wobble / 1000;
    e.vars.vBattery = 27 + wobble / 100;
    e.vars.cBattery = 100;
    e.vars.temperature = 31 + wobble / 10;
    e.vars.nominalVInput = 127;
    e.vars.nominalVOutput = 115;
    e.vars.nominalPOutput = 1200;
    e.vars.nominalFOutput = 60;
    e.vars.nominalVBattery = 24;
    e.vars.ledGreen = 255;
    e.flags.connected = true;
    e.flags.syncInput = true;
    return e;
}

void BM_InsertHistoryRows(benchmark::State& state)
{
    const int devices = static_cast<int>(state.range(0));
    LogDatabase database;
    std::vector<LogEntry> rows;
    for (int n = 0; n < devices; ++n)
        rows.push_back(sample(deviceId(n), 0, true, n));

    long long tick = 0;
    Clock::duration inserting{};
    for (auto _ : state) {
        database.db.beginTransaction();
        const auto begin = Clock::now();
        for (LogEntry& row : rows) {
            row.dateTime = kStart + tick * kTickMs;
            database.hour.insert(row);
        }
        inserting += Clock::now() - begin;
        database.db.commit();
        ++tick;
    }
    const double rowsWritten = static_cast<double>(state.iterations()) * devices;
    state.counters["insert_us_per_row"] = std::chrono::duration<double, std::micro>(inserting).count() / rowsWritten;
    state.counters["rows"] = rowsWritten;
}
BENCHMARK(BM_InsertHistoryRows)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond);

// One device's hour table holding two days of samples; each round deletes
// the older day in one statement and one transaction (only that is timed).
void BM_PruneOneDay(benchmark::State& state)
{
    LogDatabase database;
    const std::string id = deviceId(0);
    const long long rowsPerDay = kDayMs / kTickMs;
    long long nextTick = 0;
    const auto addDay = [&] {
        database.db.beginTransaction();
        for (long long n = 0; n < rowsPerDay; ++n, ++nextTick)
            database.hour.insert(sample(id, kStart + nextTick * kTickMs, true, nextTick));
        database.db.commit();
    };
    addDay();

    Clock::duration pruning{};
    for (auto _ : state) {
        addDay();
        const long long end = kStart + (nextTick - rowsPerDay) * kTickMs - 1;
        const auto begin = Clock::now();
        database.db.beginTransaction();
        database.hour.del(id, 0, end);
        database.db.commit();
        const auto took = Clock::now() - begin;
        pruning += took;
        state.SetIterationTime(std::chrono::duration<double>(took).count());
    }
    state.counters["rows_per_day"] = static_cast<double>(rowsPerDay);
    state.counters["prune_us_per_row"] = std::chrono::duration<double, std::micro>(pruning).count() /
                                         (static_cast<double>(state.iterations()) * rowsPerDay);
}
BENCHMARK(BM_PruneOneDay)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// One device for 34 simulated days as the engine writes it: a sample every
// 3 s into the hour table, every 8 ticks into the day table (committing then
// too), every 240 ticks into the month table, each table pruned to its
// default retention (1 hour, 1 day, 1 month) every 8 ticks. Event rows come
// with power events and are left out. The file size per device is taken
// once every table is full (day 32) and two days later: it must not grow.
void BM_SteadyStateSize(benchmark::State& state)
{
    const bool varying = state.range(0) != 0;
    for (auto _ : state) {
        LogDatabase database;
        // Durability and the journal do not change the size; they would
        // only slow the run.
        database.db.query("PRAGMA synchronous = OFF").exec();
        database.db.query("PRAGMA journal_mode = MEMORY").exec();
        const std::string id = deviceId(0);
        const long long ticks = 34 * kDayMs / kTickMs;
        const long long settled = 32 * kDayMs / kTickMs;
        double settledMegabytes = 0;
        database.db.beginTransaction();
        for (long long tick = 0; tick < ticks; ++tick) {
            const long long now = kStart + tick * kTickMs;
            const LogEntry row = sample(id, now, varying, tick);
            database.hour.insert(row);
            if (tick % 8 != 0)
                continue;
            database.day.insert(row);
            if (tick % 240 == 0)
                database.month.insert(row);
            database.hour.del(id, 0, qel::DateTime::addHour(now, -1));
            database.day.del(id, 0, qel::DateTime::addDay(now, -1));
            database.month.del(id, 0, qel::DateTime::addMonth(now, -1));
            database.db.commit();
            database.db.beginTransaction();
            if (tick == settled)
                settledMegabytes = database.fileMegabytes();
        }
        database.db.commit();
        state.counters["MB_per_device_day32"] = settledMegabytes;
        state.counters["MB_per_device_day34"] = database.fileMegabytes();
        state.counters["rows_kept"] = static_cast<double>(database.hour.list(id).size() + database.day.list(id).size() +
                                                          database.month.list(id).size());
    }
}
BENCHMARK(BM_SteadyStateSize)->ArgName("varying")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
