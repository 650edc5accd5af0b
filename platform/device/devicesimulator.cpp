#include "devicesimulator.h"

#include <utility>

#include "bindings/libconfig.h"
#include "qel/appguard.h"
#include "qel/datetime.h"
#include "qel/exception.h"
#include "qel/logger.h"

namespace tarvello::simulator {

namespace {

const std::string kPrefix = "DeviceSimulator: ";
// A write-back starts again when someone changed the file meanwhile: this
// often at most.
constexpr int kWriteAttempts = 5;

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

bool sameLog(const qel::LoggerConfig& one, const qel::LoggerConfig& other)
{
    return one.level == other.level && one.output == other.output && one.file == other.file;
}

}  // namespace

DeviceSimulator::DeviceSimulator(const std::string& installDir, ShutdownTimers::Clock clock)
    : fStateFile(installDir + STATE_FILE),
      fStateChanges(fStateFile.path()),
      fJournal(installDir + JOURNAL_FILE),
      fConfigLibrary(installDir + CONFIG_LIBRARY),
      fLog(qel::Logger::getLogger(LOGGER_NAME)),
      fShutdownTimers(std::move(clock))
{
}

void DeviceSimulator::readState()
{
    if (!fProblemCause.empty() && !sameLog(fLog->getConfig(), fProblemSaidTo))
        sayProblem();
    // A look at the file (a stat) costs a small part of reading and parsing
    // it, and an ask of the watch a part of the look. So the file is looked
    // at only when the watch saw something happen to it or while its last
    // stamp was too recent to settle. The watch is asked on every call, so
    // that events which came before a look do not bring another one.
    const bool mayHaveChanged = fStateChanges.mayHaveChanged();
    if (fSeen && !mayHaveChanged)
        return;
    const std::optional<FileStamp> stamp = fStateFile.settledStamp();
    if (stamp && stamp == fSeen)
        return;
    fSeen = stamp;
    try {
        FileContent content = fStateFile.read();
        if (fStateFromFile && content.text == fTakenText)
            return;
        SimulatedState state = fStateFile.parse(content.text);
        take(std::move(state), std::move(content.text));
    } catch (const qel::SyntaxException& e) {
        // A file caught half-written fails at another place on every read.
        refuse(e.getName(), e.getMessage());
    } catch (const qel::FileException& e) {
        // Not the file's fault (the process out of descriptors, say): it is
        // read again at the next call, not only once it changes again.
        fSeen.reset();
        refuse(e.getMessage(), e.getMessage());
    } catch (const qel::Exception& e) {
        refuse(e.getMessage(), e.getMessage());
    }
}

int DeviceSimulator::injectedResult(const char* entryPoint) const
{
    return fState.injectedResult(entryPoint);
}

int DeviceSimulator::start()
{
    // Every call of the process holds the library's lock, so no write-back
    // of its own runs now: what is there was left by a host that was killed
    // (or, at this very moment, by another process driving the same install
    // directory, whose write-back may then fail, and says so).
    try {
        for (const std::string& path : fStateFile.removeLeftovers())
            fLog->info(kPrefix + "<start> removed " + path + ", left by a write-back that was cut short");
    } catch (const qel::Exception& e) {
        fLog->warning(kPrefix + "<start> " + e.getMessage());
    }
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
    const std::map<std::string, Device>& present = fState.presentDevices();
    for (const auto& entry : present)
        ids->push_back(entry.first);
    return static_cast<long>(present.size());
}

int DeviceSimulator::getDeviceList(std::map<std::string, Device>* devices)
{
    if (!devices)
        return -1;
    devices->clear();
    if (!fRunning)
        return 0;
    followShutdownTimers();
    // Readings are stamped with the time they are handed out.
    const long long now = qel::DateTime::now();
    for (const auto& [id, device] : fState.presentDevices())
        devices->emplace(id, shown(device, now));
    return 0;
}

int DeviceSimulator::getDevice(const char* id, Device* device)
{
    followShutdownTimers();
    const Device* present = presentDevice(id);
    if (!present || !device)
        return -1;
    *device = shown(*present, qel::DateTime::now());
    return 0;
}

void DeviceSimulator::followShutdownTimers()
{
    for (const std::string& id : fShutdownTimers.devices()) {
        const Device* present = fState.present(id);
        if (present && !present->flags.shutdownTimerActive) {
            fShutdownTimers.forget(id);
            continue;
        }
        if (fShutdownTimers.left(id).value_or(0) > 0)
            continue;
        fShutdownTimers.forget(id);
        // As a command's change: in memory at once, and into the file.
        const Change stopped = {{"status", "shutdownTimerActive", false}, {"vars", "shutdownTimer", -1}};
        if (fState.change(id, stopped))
            writeState(id, stopped);
    }
}

Device DeviceSimulator::shown(const Device& device, long long now) const
{
    Device reading = device;
    reading.last = now;
    if (const std::optional<int> left = fShutdownTimers.left(device.id))
        reading.vars.shutdownTimer = *left;
    return reading;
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
    const int result = command("shutdown", id, {{"delay", delay}, {"flag", flag}, {"standBy", standBy}},
                               {{"status", "shutdownTimerActive", true}, {"vars", "shutdownTimer", delay}});
    if (result == 0)
        fShutdownTimers.ordered(id, delay);
    return result;
}

int DeviceSimulator::changeColor(const char* id, int red, int green, int blue, bool random)
{
    return command("changeColor", id, {{"red", red}, {"green", green}, {"blue", blue}, {"random", random}},
                   {{"vars", "ledRed", red},
                    {"vars", "ledGreen", green},
                    {"vars", "ledBlue", blue},
                    {"vars", "random", random}});
}

int DeviceSimulator::progNightOff(const char* id, long delay)
{
    return command("progNightOff", id, {{"delay", delay}});
}

int DeviceSimulator::progWakeUp(const char* id, long seconds, bool flag)
{
    return command("progWakeUp", id, {{"seconds", seconds}, {"flag", flag}});
}

int DeviceSimulator::dischargeFullBattery(const char* id, int mode)
{
    return command("dischargeFullBattery", id, {{"mode", mode}});
}

int DeviceSimulator::setICBattery(const char* id, int level)
{
    return command("setICBattery", id, {{"level", level}}, {{"vars", "icBattery", level}});
}

int DeviceSimulator::setLineSense(const char* id, int level)
{
    return command("setLineSense", id, {{"level", level}}, {{"vars", "lineSense", level}});
}

int DeviceSimulator::progDaskor(const char* id, int status, long counter)
{
    return command("progDaskor", id, {{"status", status}, {"counter", counter}});
}

int DeviceSimulator::setSchedule(const char* id, const std::vector<int>& values)
{
    qel::JsonArray list;
    for (int value : values)
        list.append(qel::JsonValue(value));
    return command("setSchedule", id, {{"values", qel::JsonValue(list)}});
}

int DeviceSimulator::changeAutonomy(const char* id, bool flag)
{
    return command("changeAutonomy", id, {{"flag", flag}});
}

int DeviceSimulator::discoveryStatus(int detect)
{
    journal("discoveryStatus", nullptr, {{"detect", detect}});
    return 0;
}

int DeviceSimulator::command(const char* entryPoint, const char* id, Arguments arguments, const Change& change)
{
    if (!presentDevice(id)) {
        fLog->warning(kPrefix + "<" + entryPoint + "> no device " + (id ? id : "<null>"));
        return -1;
    }
    if (!change.empty()) {
        // In memory at once, so that the device shows the change even when
        // the file cannot take it.
        fState.change(id, change);
        writeState(id, change);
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
        fLog->error(kPrefix + "<journal> " + e.getMessage() + "; " + entryPoint + " is not journaled");
    }
}

void DeviceSimulator::writeState(const std::string& id, const Change& change)
{
    const std::string inMemoryOnly = ", so the change is kept in memory only";
    if (!fStateFromFile) {
        fLog->warning(kPrefix + "<writeState> " + fStateFile.path() + " is not the state in force" + inMemoryOnly);
        return;
    }
    try {
        // Each attempt starts again from the file on disk; one fails only
        // when someone replaced or rewrote the file meanwhile.
        for (int attempt = 0; attempt < kWriteAttempts; ++attempt) {
            const FileContent current = fStateFile.read();
            SimulatedState updated = fStateFile.parse(current.text);
            if (!updated.change(id, change)) {
                fLog->warning(kPrefix + "<writeState> " + id + " is no longer in " + fStateFile.path() + inMemoryOnly);
                return;
            }
            std::string text = updated.toText();
            if (fStateFile.replace(text, current)) {
                take(std::move(updated), std::move(text));
                return;
            }
        }
        fLog->warning(kPrefix + "<writeState> " + fStateFile.path() + " keeps changing" + inMemoryOnly);
    } catch (const qel::Exception& e) {
        fLog->error(kPrefix + "<writeState> " + e.getMessage() + inMemoryOnly);
    }
}

void DeviceSimulator::take(SimulatedState state, std::string text)
{
    fState = std::move(state);
    fTakenText = std::move(text);
    fStateFromFile = true;
    if (!fProblemCause.empty())
        fLog->warning(kPrefix + "<readState> " + fStateFile.path() + " taken again");
    fProblemCause.clear();
}

void DeviceSimulator::refuse(const std::string& cause, const std::string& problem)
{
    fStateFromFile = false;
    // The file is looked at on every call: each fault is said once.
    if (cause == fProblemCause)
        return;
    fProblemCause = cause;
    fProblem = problem;
    sayProblem();
}

void DeviceSimulator::sayProblem()
{
    fProblemSaidTo = fLog->getConfig();
    fLog->error(kPrefix + "<readState> " + fProblem + "; the last good state stays in force");
}

const Device* DeviceSimulator::presentDevice(const char* id) const
{
    return fRunning && id ? fState.present(id) : nullptr;
}

}  // namespace tarvello::simulator
