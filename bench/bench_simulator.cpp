// What one device-list call of the simulated driver costs with 50 devices.
// The engine makes one such call every tick, so the simulator must not
// dominate the engine's own tick figures.
#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "bindings/libdevice.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kDevices = 50;
// The driver compares the bytes of a file younger than this on every call,
// since its time stamps cannot yet tell a later rewrite apart.
constexpr std::chrono::milliseconds kFileAging(2500);

// One device as a person would describe it: every measurement given.
std::string deviceText(size_t number, int charge)
{
    char id[16];
    std::snprintf(id, sizeof id, "SIM12%05zu", number);
    return std::string(R"({"id": ")") + id + R"(", "family": 1, "model": 1, "name": "Tarvello Sim 1200",
        "version": "1.0.0", "protocol": "Pellox",
        "port": {"type": "HID", "path": "/dev/tarvello-sim)" + std::to_string(number) + R"(", "vid": 4617, "pid": 1},
        "status": {"connected": 1}, "failures": {},
        "vars": {"vInput": 127.0, "vOutput": 120.0, "iOutput": 1.8, "pOutput": 18.0, "fOutput": 60.0,
                 "vBattery": 27.2, "cBattery": )" + std::to_string(charge) + R"(, "temperature": 31.5,
                 "icBattery": 0, "lineSense": 12, "shutdownTimer": -1, "wakeupTimer": -1, "nightoffTimer": -1,
                 "nominalVInput": 127, "nominalVOutput": 120, "nominalPOutput": 1200, "nominalFOutput": 60,
                 "nominalVBattery": 24, "ledRed": 0, "ledGreen": 255, "ledBlue": 0, "random": 0,
                 "tDasko": 0, "pDasko": 0}})";
}

// A staged install directory holding device.so and a state file of 50
// devices, with the driver loaded and started.
class StagedSimulator {
public:
    StagedSimulator()
    {
        const std::string dir = fDir.path().toStdString() + "/";
        fs::copy_file(DEVICE_LIBRARY, dir + "device.so");
        fs::create_directory(dir + "simulator");
        fs::permissions(dir + "simulator", fs::perms(0755));
        fStatePath = dir + "simulator/devices.json";
        rewrite(100);
        driver.load(dir + "device");
        driver.start();
    }

    // Replaces the state file as a test does: a new file renamed into place.
    void rewrite(int charge)
    {
        std::string text = R"({"devices": [)";
        for (size_t number = 1; number <= kDevices; ++number)
            text += (number > 1 ? ",\n" : "\n") + deviceText(number, charge);
        text += "\n]}\n";
        const std::string temporary = fStatePath + ".new";
        std::ofstream(temporary) << text;
        chmod(temporary.c_str(), 0644);
        fs::rename(temporary, fStatePath);
    }

    tarvello::LibDevice driver;

private:
    QTemporaryDir fDir;
    std::string fStatePath;
};

void listDevices(benchmark::State& state, StagedSimulator& simulator)
{
    const auto devices = simulator.driver.devices();
    if (devices.size() != kDevices)
        state.SkipWithError("the driver does not list the 50 devices");
    benchmark::DoNotOptimize(devices);
}

// The steady case: the file has not changed since the last call.
void BM_DeviceListOfUnchangedFile(benchmark::State& state)
{
    StagedSimulator simulator;
    std::this_thread::sleep_for(kFileAging);
    for (auto _ : state)
        listDevices(state, simulator);
}

// The file replaced before every call, as while a test drives the UPS.
void BM_DeviceListOfRewrittenFile(benchmark::State& state)
{
    StagedSimulator simulator;
    int charge = 0;
    for (auto _ : state) {
        state.PauseTiming();
        simulator.rewrite(++charge % 100);
        state.ResumeTiming();
        listDevices(state, simulator);
    }
}

BENCHMARK(BM_DeviceListOfUnchangedFile)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DeviceListOfRewrittenFile)->Unit(benchmark::kMicrosecond);

}  // namespace
