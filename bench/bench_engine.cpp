// What one cycle of the engine costs with 1, 10 and 50 simulated UPS, on the
// real configuration and driver libraries of a staged install directory:
// fresh, and with the history a day of cycles leaves (the tables at their
// retention, the size they keep from then on).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "engine/db/logdao.h"
#include "engine/db/sqldatabase.h"
#include "engine/devicetelva.h"
#include "qel/datetime.h"
#include "support/sandbox.h"

namespace {

using Clock = std::chrono::steady_clock;
using tarvello::DeviceTelva;
using tarvello::LogEntry;

constexpr int64_t kCycleMs = 3000;
constexpr int64_t kHourMs = 3600 * 1000;
constexpr int64_t kDayMs = 24 * kHourMs;
// Enough cycles for every kind: 30 commits, day samples and one month sample.
constexpr int kMeasuredCycles = 240;

// Time passes only when the bench moves it, on both clocks alike.
class SteppedClock : public tarvello::EngineClock {
public:
    int64_t now() const override { return fNow; }
    int64_t monotonic() const override { return fNow; }
    void advance(int64_t ms) { fNow += ms; }

private:
    std::atomic<int64_t> fNow{qel::DateTime::now()};
};

std::string deviceId(int index)
{
    return "SIM" + std::to_string(1000000 + index);
}

// An install directory with `count` healthy UPS and an engine on it, its
// cycles run by hand 3 s apart.
class EngineBench {
public:
    explicit EngineBench(int count) : fUps(fInstall), fClock(std::make_shared<SteppedClock>())
    {
        std::vector<std::string> devices;
        for (int i = 0; i < count; ++i) {
            fIds.push_back(deviceId(i));
            devices.push_back(
                fUps.device(fIds.back(), R"("connected": 1)",
                            R"("vInput": 127.5, "vOutput": 120.1, "cBattery": )" + std::to_string(60 + i % 40)));
        }
        fUps.write(devices);
        tarvello::DeviceTelvaSetup setup;
        setup.installDirectory = fInstall.path();
        setup.clock = fClock;
        setup.tickInterval = 0;
        fEngine = std::make_unique<DeviceTelva>(setup);
        fEngine->start();
        cycles(1);  // meets and stores the devices
    }

    ~EngineBench() { fEngine->stop(); }

    void cycle()
    {
        fClock->advance(kCycleMs);
        fEngine->tick();
    }

    void cycles(int count)
    {
        for (int i = 0; i < count; ++i)
            cycle();
    }

    // The rows a day of cycles leaves within the default retention (an hour
    // of samples, a day of day samples, a day of month samples), written
    // straight into the tables while the engine is stopped; the restart
    // reads them in as a restarted service would.
    void fillADayOfHistory()
    {
        fEngine->stop();
        {
            qel::SqlDataBase db;
            qel::SqlDataBaseConfig config;
            config.driver = "QSQLITE";
            config.databaseName = fInstall.file("telva.db");
            db.connect(config);
            db.open();
            db.beginTransaction();
            const int64_t now = fClock->now();
            fill(db, "HISTLOGHOUR", now - kHourMs + kCycleMs, kCycleMs, now);
            fill(db, "HISTLOGDAY", now - kDayMs + 8 * kCycleMs, 8 * kCycleMs, now);
            fill(db, "HISTLOGMONTH", now - kDayMs, 240 * kCycleMs, now);
            db.commit();
        }
        fEngine->start();
    }

    size_t hourRowsOfFirst() { return fEngine->deviceLogHour(fIds.front().c_str()).size(); }
    std::string firstId() const { return fIds.front(); }
    std::string dataBasePath() const { return fInstall.file("telva.db"); }

private:
    void fill(qel::SqlDataBase& db, const char* table, int64_t from, int64_t step, int64_t until)
    {
        tarvello::LogDAO dao(db, table);
        for (const std::string& id : fIds) {
            LogEntry row;
            row.id = id;
            row.vars.vInput = 127.5f;
            row.vars.vOutput = 120.1f;
            row.vars.cBattery = 80;
            row.flags.connected = true;
            for (int64_t time = from; time < until; time += step) {
                row.dateTime = time;
                dao.insert(row);
            }
        }
    }

    sandbox::InstallDir fInstall;
    sandbox::SimulatedUps fUps;
    std::shared_ptr<SteppedClock> fClock;
    std::vector<std::string> fIds;
    std::unique_ptr<DeviceTelva> fEngine;
};

// range(0): simulated UPS; range(1): 1 with a day of history behind.
void BM_EngineCycle(benchmark::State& state)
{
    EngineBench bench(static_cast<int>(state.range(0)));
    if (state.range(1) != 0)
        bench.fillADayOfHistory();
    bench.cycles(16);  // past the start's own cycle and two commits
    std::vector<double> cycleMs;
    for (auto _ : state) {
        const auto begin = Clock::now();
        bench.cycle();
        cycleMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
    }
    // The typical cycle, and the slowest: a commit waits for the disk.
    std::sort(cycleMs.begin(), cycleMs.end());
    state.counters["p50_ms"] = cycleMs[cycleMs.size() / 2];
    state.counters["max_ms"] = cycleMs.back();
    state.counters["hour_rows"] = static_cast<double>(bench.hourRowsOfFirst());
}

BENCHMARK(BM_EngineCycle)
    ->ArgNames({"ups", "day"})
    ->ArgsProduct({{1, 10, 50}, {0, 1}})
    ->Iterations(kMeasuredCycles)
    ->Unit(benchmark::kMillisecond);

// The reference: reading one device's hour of samples back from its table,
// which a cycle would pay per UPS if it reread the history instead of
// keeping its caches current.
void BM_HourHistoryReread(benchmark::State& state)
{
    EngineBench bench(1);
    bench.fillADayOfHistory();
    qel::SqlDataBase db;
    qel::SqlDataBaseConfig config;
    config.driver = "QSQLITE";
    config.databaseName = bench.dataBasePath();
    db.connect(config);
    db.open();
    tarvello::LogDAO hours(db, "HISTLOGHOUR");
    size_t rows = 0;
    for (auto _ : state)
        rows = hours.list(bench.firstId()).size();
    state.counters["rows"] = static_cast<double>(rows);
}

BENCHMARK(BM_HourHistoryReread)->Unit(benchmark::kMillisecond);

}  // namespace
