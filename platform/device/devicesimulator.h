#pragma once

#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qel/changewatch.h"
#include "model/detectionconfig.h"
#include "model/device.h"
#include "model/deviceconfig.h"
#include "qel/json.h"
#include "qel/logger.h"
#include "shutdowntimers.h"
#include "statefile.h"

namespace tarvello::simulator {

// The driver behind one handle of the simulated device.so. The devices and
// their state come from "simulator/devices.json" in the install directory,
// watched for changes, looked at when it may have changed and read again
// when it did; each command a present device receives is appended to
// "simulator/journal.jsonl"; the catalogue comes from the install
// directory's config.so. Every operation answers as the entry point of the
// same name: 0 or more on success, negative on failure.
//
// A shutdown order starts the UPS's own shutdown timer: the device reads
// show it counting down from the order's delay, on the monotonic clock, and
// at zero the timer stops (in the state file too). An edit of the file that
// takes the timer's bit away stops it as well.
class DeviceSimulator {
public:
    static constexpr const char* STATE_FILE = "simulator/devices.json";
    static constexpr const char* JOURNAL_FILE = "simulator/journal.jsonl";
    static constexpr const char* CONFIG_LIBRARY = "config.so";
    static constexpr const char* LOGGER_NAME = "devicemanager";

    // installDir ends with the path delimiter; the shutdown timers run on
    // `clock`.
    explicit DeviceSimulator(const std::string& installDir,
                             ShutdownTimers::Clock clock = ShutdownTimers::bootClockMs);

    // Takes the state file as it is now. A file that cannot be taken leaves
    // the last good state in force; the reason is logged once for as long as
    // it lasts.
    void readState();
    // The result the state file makes an entry point give, or 0.
    int injectedResult(const char* entryPoint) const;

    // Also removes what write-backs of a killed host left beside the state
    // file.
    int start();
    int stop();
    int isRunning() const;
    int getLogger(const char* name, qel::Logger** logger) const;
    long getDevicesCount(std::vector<std::string>* ids) const;
    int getDeviceList(std::map<std::string, Device>* devices);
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
    // The fields a command sets in the device's state; none for commands
    // that a UPS does not show.
    using Change = std::vector<DeviceField>;

    // A command to a present device: applied and journaled; -1 for a device
    // that is not present.
    int command(const char* entryPoint, const char* id, Arguments arguments, const Change& change = {});
    // One journal line: the time, the entry point, the device id (when there
    // is one) and the arguments.
    void journal(const char* entryPoint, const char* id, Arguments arguments) const;
    // Writes a command's change into the file as it is on disk now, edits
    // made since it was taken included, unless that file is not in force.
    void writeState(const std::string& id, const Change& change);
    // Puts a state read from the file in force.
    void take(SimulatedState state, std::string text);
    // Keeps the last good state in force; `cause` names the fault without
    // the details that vary from one read of it to the next.
    void refuse(const std::string& cause, const std::string& problem);
    // Writes the fault in force to the log as it is configured now.
    void sayProblem();
    const Device* presentDevice(const char* id) const;
    // Stops the shutdown timers that reached zero, or whose bit an edit
    // took away.
    void followShutdownTimers();
    // A present device as a read hands it out, at `now`.
    Device shown(const Device& device, long long now) const;

    StateFile fStateFile;
    qel::ChangeWatch fStateChanges;
    CommandJournal fJournal;
    std::string fConfigLibrary;
    qel::Logger* fLog;
    SimulatedState fState;
    ShutdownTimers fShutdownTimers;
    // The bytes of the file in force, and the stamp of the file last looked
    // at, when that stamp tells every later change apart.
    std::string fTakenText;
    std::optional<FileStamp> fSeen;
    bool fStateFromFile = false;
    std::string fProblemCause;
    std::string fProblem;
    // The log settings the fault in force was written with: a fault said
    // before anyone configured the log (the driver starts before its host
    // can reach its logger) is said again once the log goes somewhere else.
    qel::LoggerConfig fProblemSaidTo;
    bool fRunning = false;
};

}  // namespace tarvello::simulator
