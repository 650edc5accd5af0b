// Ten simulated UPS whose power flips at random between the mains, battery,
// low battery and a fault every few cycles, for a simulated day of cycles
// on the test's clock: every countdown that reaches zero orders its UPS off
// exactly once (the UPS done with each order at once), none runs without its
// cause, and memory stays flat.
//
// The flips are seeded; the seed is printed. By hand:
//   TAV_STORM_SEED=<seed>  the same flips again
//   TAV_STORM_HOURS=<n>    n simulated hours instead of 24 (168: a week);
//                          CTest runs 3, to stay within CI's time
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "shutdown_fixture.h"

namespace {

using tarvello::Regressive;
using tarvello::ShutdownCause;

unsigned long environmentNumber(const char* name, unsigned long otherwise)
{
    const char* text = std::getenv(name);
    return text && *text ? std::strtoul(text, nullptr, 10) : otherwise;
}

// The resident memory of this process, in kB.
long residentKb()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    long resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

enum class Power { Mains, Battery, LowBattery, Fault };

// The causes a device in each state may count down for.
const std::map<Power, std::set<ShutdownCause>> CAUSES = {
    {Power::Mains, {}},
    {Power::Battery, {ShutdownCause::EndAutonomy}},
    {Power::LowBattery, {ShutdownCause::EndAutonomy, ShutdownCause::LoBattery}},
    {Power::Fault, {ShutdownCause::Failure}},
};

std::string deviceIn(const std::string& id, Power power)
{
    const std::string head = R"({"id": ")" + id + R"(", "family": 1, "model": 1, )";
    switch (power) {
    case Power::Mains:
        return head + R"("status": {"connected": 1}, "vars": {"vInput": 127.0, "cBattery": 100}})";
    case Power::Battery:
        return head + R"("status": {"connected": 1, "opBattery": 1, "noVInput": 1}, "vars": {"vInput": 0, "cBattery": 80}})";
    case Power::LowBattery:
        return head + R"("status": {"connected": 1, "opBattery": 1, "noVInput": 1, "loBattery": 1},)" +
               R"( "vars": {"vInput": 0, "cBattery": 20}})";
    case Power::Fault:
        return head + R"("status": {"connected": 1}, "failures": {"overload": 1}, "vars": {"cBattery": 100}})";
    }
    return "";
}

class PowerStormTest : public ShutdownFixture {
protected:
    void SetUp() override
    {
        ShutdownFixture::SetUp();
        // Warnings and errors only: a day of traced cycles would take most
        // of the test's time.
        qel::LoggerConfig config("devicetelva", qel::LOG_LEVEL_WARNING, qel::LOG_OUTPUT_FILE);
        config.file = logPath();
        qel::Logger::getLogger("devicetelva")->configure(config);
    }

    static constexpr int DEVICES = 10;
    static constexpr long CYCLES_PER_HOUR = 3600L * 1000 / CYCLE_MS;

    static std::string idOf(int device)
    {
        const std::string number = std::to_string(device + 1);
        return "SIM12000" + std::string(2 - number.size(), '0') + number;
    }

    void writeStates()
    {
        std::vector<std::string> devices;
        for (int device = 0; device < DEVICES; ++device)
            devices.push_back(deviceIn(idOf(device), power[device]));
        ups.write(devices);
    }

    // The history rows the engine keeps in memory for all devices.
    long cachedRows() const
    {
        long rows = 0;
        for (int device = 0; device < DEVICES; ++device) {
            const std::string id = idOf(device);
            rows += static_cast<long>(engine->deviceLog(id.c_str()).size() + engine->deviceLogHour(id.c_str()).size() +
                                      engine->deviceLogDay(id.c_str()).size() +
                                      engine->deviceLogMonth(id.c_str()).size());
        }
        return rows;
    }

    // The shutdown orders each device received.
    std::map<std::string, int> shutdownOrders() const
    {
        std::map<std::string, int> orders;
        for (const QJsonObject& entry : ups.journal()) {
            if (entry.value("command").toString() == "shutdown")
                ++orders[entry.value("id").toString().toStdString()];
        }
        return orders;
    }

    std::vector<Power> power = std::vector<Power>(DEVICES, Power::Mains);
};

TEST_F(PowerStormTest, EveryZeroOrdersOnceAndNoCountdownRunsWithoutItsCause)
{
    const unsigned long seed = environmentNumber(
        "TAV_STORM_SEED", static_cast<unsigned long>(std::chrono::system_clock::now().time_since_epoch().count()));
    const unsigned long hours = environmentNumber("TAV_STORM_HOURS", 24);
    std::cout << "TAV_STORM_SEED=" << seed << " TAV_STORM_HOURS=" << hours << std::endl;
    RecordProperty("seed", std::to_string(seed));
    std::mt19937_64 random(seed);
    std::uniform_int_distribution<int> anyPower(0, 3);
    // Long enough for a fault's or low battery's 12 s to run out now and then,
    // and for the minute of autonomy to, seldom.
    std::uniform_int_distribution<int> holdCycles(1, 8);

    std::vector<std::string> devices;
    std::vector<tarvello::DeviceShutCfg> policies;
    for (int device = 0; device < DEVICES; ++device) {
        devices.push_back(deviceIn(idOf(device), Power::Mains));
        policies.push_back(policy(idOf(device)));
        // The UPS carries each order out at once, so that no order stands
        // at a later zero, which would then order nothing.
        policies.back().devShutTimer = 0;
    }
    startWith(devices, policies);
    const std::map<std::string, int> ordersBefore = shutdownOrders();

    std::vector<int> holds(DEVICES, 0);
    std::map<std::string, bool> wasAtZero;
    std::map<std::string, int> zeros;
    const long total = static_cast<long>(hours) * CYCLES_PER_HOUR;
    std::vector<long> resident;
    std::vector<long> rows;
    for (long cycle = 1; cycle <= total; ++cycle) {
        bool flipped = false;
        for (int device = 0; device < DEVICES; ++device) {
            if (--holds[device] > 0)
                continue;
            holds[device] = holdCycles(random);
            power[device] = static_cast<Power>(anyPower(random));
            flipped = true;
        }
        if (flipped)
            writeStates();
        cycles(1);

        const std::map<std::string, Regressive> counters = engine->counters();
        for (int device = 0; device < DEVICES; ++device) {
            const std::string id = idOf(device);
            const auto found = counters.find(id);
            ASSERT_NE(found, counters.end()) << id << " at cycle " << cycle;
            const Regressive& countdown = found->second;
            // A running countdown; one at zero is held there for a while after
            // it acted, whatever the power does.
            if (countdown.isActive() && countdown.value() > 0) {
                ASSERT_EQ(CAUSES.at(power[device]).count(countdown.cause()), 1u)
                    << id << " counts down for " << countdown.causeAsStr() << " in power state "
                    << static_cast<int>(power[device]) << " at cycle " << cycle << " of seed " << seed;
            }
            // A device reaches zero once per shutdown, however many of its
            // countdowns run out while it is held there.
            const bool atZero = countdown.isActive() && countdown.value() == 0;
            zeros[id] += atZero && !wasAtZero[id] ? 1 : 0;
            wasAtZero[id] = atZero;
        }
        if (cycle % (total / 4) == 0) {
            resident.push_back(residentKb());
            rows.push_back(cachedRows());
        }
    }

    const std::map<std::string, int> orders = shutdownOrders();
    int allZeros = 0;
    for (int device = 0; device < DEVICES; ++device) {
        const std::string id = idOf(device);
        const int before = ordersBefore.count(id) ? ordersBefore.at(id) : 0;
        const int after = orders.count(id) ? orders.at(id) : 0;
        EXPECT_EQ(after - before, zeros[id]) << id << " of seed " << seed;
        allZeros += zeros[id];
    }
    EXPECT_GT(allZeros, 0) << "no countdown ran out: the storm tests nothing";

    // The caches hold what the retention keeps: one hour of hourly rows.
    for (int device = 0; device < DEVICES; ++device)
        EXPECT_LE(engine->deviceLogHour(idOf(device).c_str()).size(), 3600u / 3 + 2) << idOf(device);

    std::cout << "countdowns at zero: " << allZeros << "; each quarter of the run, resident kB / history rows kept:";
    for (size_t quarter = 0; quarter < resident.size(); ++quarter)
        std::cout << ' ' << resident[quarter] << '/' << rows[quarter];
    std::cout << std::endl;
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // The event rows of the storm stay for the months the configuration
    // keeps them, and the daily rows for a day: memory grows with the rows
    // kept, half a kilobyte a row at most, and by nothing else once the hour of
    // hourly rows is full. (AddressSanitizer's quarantine and ThreadSanitizer's
    // shadow memory grow on their own.)
    if (hours >= 2) {
        EXPECT_LE(resident.back() - resident[1], 1024 + (rows.back() - rows[1]) / 2)
            << "kB over the second half, for " << rows.back() - rows[1] << " more rows kept";
    }
#endif
}

}  // namespace
