#pragma once

#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "model/detectionconfig.h"
#include "model/device.h"
#include "model/deviceconfig.h"
#include "qel/json.h"
#include "statefile.h"

namespace qel {
class Logger;
}  // namespace qel

namespace tarvello::simulator {

// The driver behind one handle of the simulated device.so. The devices and
// their state come from "simulator/devices.json" in the install directory,
// read again on every call; each command a present device receives is
// appended to "simulator/journal.jsonl"; the catalogue comes from the
// install directory's config.so. Every operation answers as the entry point
// of the same name: 0 or more on success, negative on failure.
class DeviceSimulator {
public:
    static constexpr const char* STATE_FILE = "simulator/devices.json";
    static constexpr const char* JOURNAL_FILE = "simulator/journal.jsonl";
    static constexpr const char* CONFIG_LIBRARY = "config.so";
    static constexpr const char* LOGGER_NAME = "devicemanager";

    // installDir ends with the path delimiter.
    explicit DeviceSimulator(const std::string& installDir);

    // Takes the state file as it is now. A file that cannot be taken leaves
    // the last good state in force; the reason is logged once.
    void readState();
    // The result the state file makes an entry point give, or 0.
    int injectedResult(const char* entryPoint) const;

    int start();
    int stop();
    int isRunning() const;
    int getLogger(const char* name, qel::Logger** logger) const;
    long getDevicesCount(std::vector<std::string>* ids) const;
    int getDeviceList(std::map<std::string, Device>* devices) const;
    int getDevice(const char* id, Device* device);
    int getDeviceConfig(const char* id, DeviceConfig* config);
    int getDeviceConfigByModel(int family, int model, DeviceConfig* config) const;
    int getDetectionConfig(DetectionConfig* config) const;
    int shutdown(const char* id, int delay, bool flag, int standBy);
    int changeColor(const char* id, int red, int green, int blue, bool random);
    int progNightOff(const char* id, long delay);
    int progWakeUp(const char* id, long seconds, bool flag);
    int dischargeFullBattery(const char* id, int mode);
    int setICBattery(const char* id, int level);
    int setLineSense(const char* id, int level);
    int progDaskor(const char* id, int status, long counter);
    int setSchedule(const char* id, const std::vector<int>& values);
    int changeAutonomy(const char* id, bool flag);
    int discoveryStatus(int detect);

private:
    using Arguments = std::initializer_list<std::pair<const char*, qel::JsonValue>>;
    // What a command does to the device's state; null for commands that a
    // UPS does not show.
    using Effect = std::function<void(Device&)>;

    // A command to a present device: applied and journaled; -1 for a device
    // that is not present.
    int command(const char* entryPoint, const char* id, Arguments arguments, const Effect& effect);
    // One journal line: the time, the entry point, the device id (when there
    // is one) and the arguments.
    void journal(const char* entryPoint, const char* id, Arguments arguments) const;
    // Writes the state back after a command changed it, unless the file on
    // disk was not the one taken.
    void writeState();
    Device* presentDevice(const char* id);
    void logProblem(const std::string& problem);

    StateFile fStateFile;
    CommandJournal fJournal;
    std::string fConfigLibrary;
    qel::Logger* fLog;
    SimulatedState fState;
    bool fStateFromFile = false;
    std::string fProblem;
    bool fRunning = false;
};

}  // namespace tarvello::simulator
