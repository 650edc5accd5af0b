// The simulated UPS's own shutdown timer, on a clock the test moves: what the
// device reads show after a shutdown order, and what the state file keeps.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "platform/device/devicesimulator.h"

namespace {

namespace fs = std::filesystem;
using tarvello::Device;
using tarvello::simulator::DeviceSimulator;

const char* const kId = "SIM1200001";

std::string stateWith(const std::string& status)
{
    return R"({"devices": [{"id": ")" + std::string(kId) + R"(", "family": 1, "model": 1, "status": {)" + status +
           "}}]}";
}

class ShutdownTimerTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fDir.isValid());
        fs::create_directory(dir() + "simulator");
        writeState(stateWith(""));
        simulator.start();
    }

    std::string dir() const { return fDir.path().toStdString() + "/"; }
    std::string statePath() const { return dir() + DeviceSimulator::STATE_FILE; }

    // Replaced as an editor does; the simulator takes it at its next call.
    void writeState(const std::string& text)
    {
        const std::string temporary = statePath() + ".new";
        std::ofstream(temporary) << text;
        ASSERT_EQ(chmod(temporary.c_str(), 0644), 0);
        fs::rename(temporary, statePath());
    }

    std::string stateText() const
    {
        std::ifstream in(statePath());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // The device as a read through the entry point gives it.
    Device read()
    {
        simulator.readState();
        Device device;
        EXPECT_EQ(simulator.getDevice(kId, &device), 0);
        return device;
    }

    Device listed()
    {
        simulator.readState();
        std::map<std::string, Device> devices;
        EXPECT_EQ(simulator.getDeviceList(&devices), 0);
        return devices[kId];
    }

    void order(int delay)
    {
        simulator.readState();
        ASSERT_EQ(simulator.shutdown(kId, delay, true, 0), 0);
    }

    QTemporaryDir fDir;
    // The simulator's clock, in ms.
    int64_t now = 5000000;
    DeviceSimulator simulator{dir(), [this] { return now; }};
};

// From the order on, each read shows the seconds left, rounded up; at zero
// the timer stops, its bit cleared and no time left, in the reads and in
// the state file, and stays stopped.
TEST_F(ShutdownTimerTest, CountsDownFromTheOrderAndStopsAtZero)
{
    const struct {
        int64_t sinceOrderMs;
        bool active;
        int32_t timer;
    } cases[] = {
        {0, true, 90},      {999, true, 90},    {1000, true, 89},  {30500, true, 60},
        {89001, true, 1},   {90000, false, -1}, {95000, false, -1},
    };
    const int64_t ordered = now;
    order(90);
    for (const auto& step : cases) {
        SCOPED_TRACE(step.sinceOrderMs);
        now = ordered + step.sinceOrderMs;
        for (const Device& device : {read(), listed()}) {
            EXPECT_EQ(device.flags.shutdownTimerActive, step.active);
            EXPECT_EQ(device.vars.shutdownTimer, step.timer);
        }
    }
    EXPECT_NE(stateText().find(R"("shutdownTimerActive": 0)"), std::string::npos) << stateText();
    EXPECT_NE(stateText().find(R"("shutdownTimer": -1)"), std::string::npos) << stateText();

    // A new order starts the timer afresh.
    order(10);
    now += 4000;
    EXPECT_TRUE(read().flags.shutdownTimerActive);
    EXPECT_EQ(read().vars.shutdownTimer, 6);
}

// An edit of the state file that takes the timer's bit away stops the
// timer: its zero later changes nothing in the file.
TEST_F(ShutdownTimerTest, AnEditThatClearsTheBitStopsTheTimer)
{
    order(30);
    now += 10000;
    EXPECT_EQ(read().vars.shutdownTimer, 20);

    const std::string edited = stateWith(R"("opBattery": 1)");
    writeState(edited);
    EXPECT_FALSE(read().flags.shutdownTimerActive);
    EXPECT_EQ(read().vars.shutdownTimer, -1);
    now += 60000;
    EXPECT_TRUE(read().flags.opBattery);
    EXPECT_EQ(stateText(), edited);
}

}  // namespace
