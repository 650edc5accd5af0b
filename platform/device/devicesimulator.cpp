#include "devicesimulator.h"

#include "bindings/libconfig.h"
#include "qel/appguard.h"
#include "qel/datetime.h"
#include "qel/exception.h"
#include "qel/logger.h"

namespace tarvello::simulator {

namespace {

const std::string kPrefix = "DeviceSimulator: ";

// Reads the catalogue through config.so as every part of the system does.
// The record is copied here before config.so may be unloaded, since the
// elements it filled in carry that library's virtual tables.
template <class Record, class Fill>
Record readCatalogue(const std::string& library, Fill fill)
{
    LibConfig catalogue;
    catalogue.load(library);
    catalogue.openDevicesConfig();
    Record filled;
    fill(catalogue, filled);
    catalogue.closeDevicesConfig();
    return Record(filled);
}

// A reading as the driver hands it out: stamped with the time of reading.
Device reading(const Device& device)
{
    Device copy(device);
    copy.last = qel::DateTime::now();
    return copy;
}

}  // namespace

DeviceSimulator::DeviceSimulator(const std::string& installDir)
    : fStateFile(installDir + STATE_FILE),
      fJournal(installDir + JOURNAL_FILE),
      fConfigLibrary(installDir + CONFIG_LIBRARY),
      fLog(qel::Logger::getLogger(LOGGER_NAME))
{
}

void DeviceSimulator::readState()
{
    try {
        fState = fStateFile.read();
        fStateFromFile = true;
        if (!fProblem.empty())
            fLog->info(kPrefix + "<readState> " + fStateFile.path() + " taken again");
        fProblem.clear();
    } catch (const qel::Exception& e) {
        fStateFromFile = false;
        logProblem(e.getMessage());
    }
}

int DeviceSimulator::injectedResult(const char* entryPoint) const
{
    return fState.injectedResult(entryPoint);
}

int DeviceSimulator::start()
{
    fRunning = true;
    return 0;
}

int DeviceSimulator::stop()
{
    fRunning = false;
    return 0;
}

int DeviceSimulator::isRunning() const
{
    return fRunning ? 1 : 0;
}

int DeviceSimulator::getLogger(const char* name, qel::Logger** logger) const
{
    if (!name || !logger)
        return -1;
    *logger = qel::Logger::getLogger(name);
    return 0;
}

long DeviceSimulator::getDevicesCount(std::vector<std::string>* ids) const
{
    if (!ids)
        return -1;
    if (!fRunning)
        return 0;
    const std::map<std::string, Device> present = fState.presentDevices();
    for (const auto& entry : present)
        ids->push_back(entry.first);
    return static_cast<long>(present.size());
}

int DeviceSimulator::getDeviceList(std::map<std::string, Device>* devices) const
{
    if (!devices)
        return -1;
    devices->clear();
    if (!fRunning)
        return 0;
    for (const auto& [id, device] : fState.presentDevices())
        devices->emplace(id, reading(device));
    return 0;
}

int DeviceSimulator::getDevice(const char* id, Device* device)
{
    const Device* present = presentDevice(id);
    if (!present || !device)
        return -1;
    *device = reading(*present);
    return 0;
}

int DeviceSimulator::getDeviceConfig(const char* id, DeviceConfig* config)
{
    const Device* present = presentDevice(id);
    if (!present)
        return -1;
    return getDeviceConfigByModel(present->family, present->model, config);
}

int DeviceSimulator::getDeviceConfigByModel(int family, int model, DeviceConfig* config) const
{
    if (!config)
        return -1;
    try {
        *config = readCatalogue<DeviceConfig>(fConfigLibrary, [&](LibConfig& catalogue, DeviceConfig& record) {
            catalogue.getDeviceConfig(record, family, model);
        });
        return 0;
    } catch (const qel::Exception& e) {
        fLog->error(kPrefix + "<getDeviceConfig> " + e.getMessage());
        return -1;
    }
}

int DeviceSimulator::getDetectionConfig(DetectionConfig* config) const
{
    if (!config)
        return -1;
    try {
        *config = readCatalogue<DetectionConfig>(
            fConfigLibrary, [](LibConfig& catalogue, DetectionConfig& record) { catalogue.getDetectionConfig(record); });
        return 0;
    } catch (const qel::Exception& e) {
        fLog->error(kPrefix + "<getDetectionConfig> " + e.getMessage());
        return -1;
    }
}

int DeviceSimulator::shutdown(const char* id, int delay, bool flag, int standBy)
{
    return command("shutdown", id, {{"delay", delay}, {"flag", flag}, {"standBy", standBy}}, [&](Device& device) {
        device.flags.shutdownTimerActive = true;
        device.vars.shutdownTimer = delay;
    });
}

int DeviceSimulator::changeColor(const char* id, int red, int green, int blue, bool random)
{
    return command("changeColor", id, {{"red", red}, {"green", green}, {"blue", blue}, {"random", random}},
                   [&](Device& device) {
                       device.vars.ledRed = red;
                       device.vars.ledGreen = green;
                       device.vars.ledBlue = blue;
                       device.vars.random = random;
                   });
}

int DeviceSimulator::progNightOff(const char* id, long delay)
{
    return command("progNightOff", id, {{"delay", delay}}, nullptr);
}

int DeviceSimulator::progWakeUp(const char* id, long seconds, bool flag)
{
    return command("progWakeUp", id, {{"seconds", seconds}, {"flag", flag}}, nullptr);
}

int DeviceSimulator::dischargeFullBattery(const char* id, int mode)
{
    return command("dischargeFullBattery", id, {{"mode", mode}}, nullptr);
}

int DeviceSimulator::setICBattery(const char* id, int level)
{
    return command("setICBattery", id, {{"level", level}}, [&](Device& device) { device.vars.icBattery = level; });
}

int DeviceSimulator::setLineSense(const char* id, int level)
{
    return command("setLineSense", id, {{"level", level}}, [&](Device& device) { device.vars.lineSense = level; });
}

int DeviceSimulator::progDaskor(const char* id, int status, long counter)
{
    return command("progDaskor", id, {{"status", status}, {"counter", counter}}, nullptr);
}

int DeviceSimulator::setSchedule(const char* id, const std::vector<int>& values)
{
    qel::JsonArray list;
    for (int value : values)
        list.append(qel::JsonValue(value));
    return command("setSchedule", id, {{"values", qel::JsonValue(list)}}, nullptr);
}

int DeviceSimulator::changeAutonomy(const char* id, bool flag)
{
    return command("changeAutonomy", id, {{"flag", flag}}, nullptr);
}

int DeviceSimulator::discoveryStatus(int detect)
{
    journal("discoveryStatus", nullptr, {{"detect", detect}});
    return 0;
}

int DeviceSimulator::command(const char* entryPoint, const char* id, Arguments arguments, const Effect& effect)
{
    Device* device = presentDevice(id);
    if (!device) {
        fLog->warning(kPrefix + "<" + entryPoint + "> no device " + (id ? id : "<null>"));
        return -1;
    }
    if (effect) {
        effect(*device);
        writeState();
    }
    journal(entryPoint, id, arguments);
    return 0;
}

void DeviceSimulator::journal(const char* entryPoint, const char* id, Arguments arguments) const
{
    qel::JsonObject entry;
    entry.setValue("time", qel::JsonValue().fromDateTime(qel::DateTime::now(), 0));
    entry.setValue("command", qel::JsonValue(entryPoint));
    if (id)
        entry.setValue("id", qel::JsonValue(id));
    for (const auto& [name, value] : arguments)
        entry.setValue(name, value);
    try {
        fJournal.append(entry);
    } catch (const qel::Exception& e) {
        fLog->error(kPrefix + "<journal> " + e.getMessage());
    }
}

void DeviceSimulator::writeState()
{
    if (!fStateFromFile) {
        fLog->warning(kPrefix + "<writeState> " + fStateFile.path() +
                      " is not the state in force, so the change is kept in memory only");
        return;
    }
    try {
        fStateFile.write(fState);
    } catch (const qel::Exception& e) {
        fLog->error(kPrefix + "<writeState> " + e.getMessage());
    }
}

Device* DeviceSimulator::presentDevice(const char* id)
{
    return fRunning && id ? fState.present(id) : nullptr;
}

void DeviceSimulator::logProblem(const std::string& problem)
{
    // Read on every call: say it once, not every few seconds.
    if (problem == fProblem)
        return;
    fProblem = problem;
    fLog->error(kPrefix + "<readState> " + problem + "; the last good state stays in force");
}

}  // namespace tarvello::simulator
