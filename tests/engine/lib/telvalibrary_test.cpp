// The engine end to end as the service drives it: the service's binding
// LibTelva on the real telva.so, config.so and device.so of a staged install
// directory, the engine cycling on its own 3 s timer. The engine finds its
// install directory beside the program, so the scenario runs in a copy of
// this program started from there.
#include <gtest/gtest.h>

#include <QJsonObject>

#include <chrono>
#include <iostream>
#include <thread>

#include "bindings/canceltoolate.h"
#include "bindings/libtelva.h"
#include "model/countdown.h"
#include "model/device.h"
#include "model/devicesettings.h"
#include "model/logentry.h"
#include "model/tavconfig.h"
#include "support/sandbox.h"
#include "support/wait_until.h"

namespace {

using namespace std::chrono_literals;
using tarvello::ShutdownCause;

const char* const kUps = "SIM1200001";
constexpr int kDeviceShutTimer = 45;

// What the child saw that it did not expect, one line each on its output.
class Findings {
public:
    void expect(bool holds, const std::string& what)
    {
        if (!holds) {
            std::cout << "FAILED: " << what << std::endl;
            ++fFailed;
        }
    }
    int result() const { return fFailed == 0 ? 0 : 1; }

private:
    int fFailed = 0;
};

int rowsWithEvent(const std::vector<tarvello::LogEntry>& rows, int event)
{
    int count = 0;
    for (const tarvello::LogEntry& row : rows)
        count += static_cast<int>(row.event) == event ? 1 : 0;
    return count;
}

size_t shutdownOrders(const sandbox::SimulatedUps& ups)
{
    size_t count = 0;
    for (const QJsonObject& order : ups.journal())
        count += order.value("command").toString() == "shutdown" ? 1 : 0;
    return count;
}

// Polls less often than waitUntil: every read copies the engine's state.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    return waitUntil(
        [&] {
            std::this_thread::sleep_for(50ms);
            return condition();
        },
        limit);
}

void runScenario(tarvello::LibTelva& telva, const sandbox::SimulatedUps& ups, Findings& findings)
{
    telva.start();
    findings.expect(telva.isRunning(), "the engine runs after start");
    findings.expect(waitFor(
                        [&] {
                            const auto devices = telva.devices();
                            return devices.count(kUps) == 1 && devices.at(kUps).flags.connected;
                        },
                        10s),
                    "the simulated UPS appears");

    // A policy with a one-minute end of autonomy and a short manual countdown.
    tarvello::DeviceShutCfg policy;
    policy.id = kUps;
    policy.enabled = 1;
    policy.counterOpBattery = 1;
    policy.counterManual = 3;
    policy.devShutTimer = kDeviceShutTimer;
    telva.updDevShutdownConfig(kUps, &policy);
    findings.expect(telva.devShutdownConfig(kUps).toString() == policy.toString(), "the policy reads back");

    ups.write({sandbox::SimulatedUps::device(kUps, R"("connected": 1, "opBattery": 1, "noVInput": 1)",
                                             R"("vInput": 0, "cBattery": 90)")});
    const auto endOfAutonomy = [&] {
        const tarvello::Regressive countdown = telva.counter(kUps);
        return countdown.isActive() && countdown.cause() == ShutdownCause::EndAutonomy;
    };
    findings.expect(waitFor(endOfAutonomy, 10s), "mains failure starts the end-of-autonomy countdown");
    const int64_t first = telva.counter(kUps).value();
    findings.expect(first > 0 && first <= 60000, "it counts down from one minute: " + std::to_string(first));
    findings.expect(waitFor([&] { return telva.counter(kUps).value() < first; }, 5s), "the countdown is live");
    findings.expect(telva.counters().at(kUps).cause() == ShutdownCause::EndAutonomy, "counters() agrees");

    telva.cancelDevShutdown(kUps);
    findings.expect(waitFor([&] { return !telva.counter(kUps).isActive(); }, 10s), "a cancel stops the countdown");
    findings.expect(shutdownOrders(ups) == 0, "no shutdown order before the manual one");

    telva.manualDevShutdown(kUps);
    findings.expect(waitFor([&] { return shutdownOrders(ups) == 1; }, 15s), "the manual countdown orders a shutdown");
    // The zero stands for a few cycles: a cancel then changes nothing, and
    // the engine's answer says so, through the library and its binding.
    try {
        telva.cancelDevShutdown(kUps);
        findings.expect(false, "a cancel after the zero is answered as done");
    } catch (const tarvello::CancelTooLate& e) {
        findings.expect(e.cause() == tarvello::CancelTooLate::Cause::Zero, "a cancel after the zero says so");
    }
    // The zero stays visible for a few cycles, then the countdowns reset;
    // nothing of that may order the shutdown again.
    findings.expect(waitFor([&] { return !telva.counter(kUps).isActive(); }, 15s), "the countdowns reset after it");
    std::this_thread::sleep_for(3500ms);
    findings.expect(shutdownOrders(ups) == 1, "exactly one shutdown order: " + std::to_string(shutdownOrders(ups)));

    const std::vector<tarvello::LogEntry> events = telva.deviceLog(kUps);
    findings.expect(rowsWithEvent(events, 50) == 1, "one cancel row");
    findings.expect(rowsWithEvent(events, 37) >= 1, "the manual shutdown rows");
    findings.expect(telva.deviceLogHour(kUps).size() >= 8, "an hour sample every cycle");

    telva.stop();
    findings.expect(!telva.isRunning(), "the engine stops");
    telva.start();
    // The stop row copies the newest row of the run, its time included.
    const std::vector<tarvello::LogEntry> restarted = telva.deviceLog(kUps);
    findings.expect(rowsWithEvent(restarted, 1) == 1, "a stop row for the run that stopped");
    findings.expect(!restarted.empty() && static_cast<int>(restarted.back().event) == 0, "then a start row");
    findings.expect(telva.devShutdownConfig(kUps).counterManual == 3, "the stored policy is read back");
}

TAV_SANDBOX_CHILD(EngineThroughTheServicesBinding)
{
    const std::string install = tarvello::TavConfig::getTarvelloPath();
    const sandbox::SimulatedUps ups(install);
    Findings findings;
    try {
        tarvello::LibTelva telva;
        telva.load(install + "telva.so");
        runScenario(telva, ups, findings);
        telva.unload();
        findings.expect(!telva.isLoaded(), "the library unloads");
    } catch (const std::exception& e) {
        findings.expect(false, std::string("unexpected exception: ") + e.what());
    }
    return findings.result();
}

TEST(TelvaLibraryTest, TheServicesBindingDrivesTheEngineFromPolicyToOneShutdownOrder)
{
    sandbox::InstallDir install;
    sandbox::SimulatedUps ups(install);
    ups.write({sandbox::SimulatedUps::device(kUps)});
    const auto started = std::chrono::steady_clock::now();
    const qel::ProcessResult child = sandbox::runChild(install, "EngineThroughTheServicesBinding", 55s);
    EXPECT_EQ(child.error, 0) << child.output;
    EXPECT_EQ(child.status, 0) << child.output;
    std::cout << "scenario took "
              << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count()
              << " s\n";

    std::vector<QJsonObject> shutdowns;
    for (const QJsonObject& order : ups.journal()) {
        if (order.value("command").toString() == "shutdown")
            shutdowns.push_back(order);
    }
    ASSERT_EQ(shutdowns.size(), 1U);
    EXPECT_EQ(shutdowns[0].value("id").toString().toStdString(), kUps);
    EXPECT_EQ(shutdowns[0].value("delay").toInt(), kDeviceShutTimer);
    EXPECT_EQ(shutdowns[0].value("flag").toInt(), 1) << "a manual shutdown";
}

}  // namespace
