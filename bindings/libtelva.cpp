/*
 * Adapts the telva engine library. load opens the engine object right after loading, and if none
 * comes back it unloads again and throws "Error opening DeviceTelva.". release stops, closes and
 * unloads in order, and unload runs release without letting it throw. Reads and commands go
 * through callOpen, which needs the open handle and throws on a negative answer; the running state
 * and the device lists answer false or empty while nothing is open. The manual shutdown and its
 * cancel turn particular result codes into exceptions of their own before the general negative
 * check.
 */
#include "bindings/libtelva.h"

#include <optional>

#include "bindings/canceltoolate.h"
#include "bindings/loggerhandover.h"
#include "bindings/telva_entries.h"
#include "bindings/zeroheld.h"
#include "model/clientconfig.h"
#include "model/countdown.h"
#include "model/detectionconfig.h"
#include "model/device.h"
#include "model/deviceconfig.h"
#include "model/devicesettings.h"
#include "model/logentry.h"
#include "model/tavconfig.h"
#include "qel/appguard.h"
#include "qel/exception.h"

namespace tarvello {

namespace {

constexpr const char* kLibraryWord = "libtelva";

}  // namespace

LibTelva::LibTelva() = default;

LibTelva::~LibTelva()
{
    unload();
}

void LibTelva::start()
{
    binding::callOpen<telva_entry::start>(fLoader, fHandle, kLibraryWord);
}

void LibTelva::stop()
{
    // Loggers come back before the engine stops, and also when no handle is open.
    binding::takeBackLoggers(this);
    binding::callIfOpen<telva_entry::stop>(fLoader, fHandle);
}

bool LibTelva::isRunning() const
{
    return binding::callIfOpen<telva_entry::isRunning>(fLoader, fHandle);
}

qel::Logger* LibTelva::logger(const char* name)
{
    return binding::fetchLogger<telva_entry::getLogger>(this, fLoader, fHandle, name);
}

std::vector<std::string> LibTelva::countDevices()
{
    // Both lists answer empty while nothing is open, and the engine's result is not looked at.
    return binding::readIfOpen<telva_entry::getDevicesCount, std::vector<std::string>>(fLoader, fHandle);
}

std::map<std::string, Device> LibTelva::devices()
{
    return binding::readIfOpen<telva_entry::getDeviceList, std::map<std::string, Device>>(fLoader, fHandle);
}

Device LibTelva::device(const char* id)
{
    return binding::callOpen<telva_entry::getDevice, Device>(fLoader, fHandle, kLibraryWord, id);
}

void LibTelva::deleteDevice(const char* id)
{
    binding::callOpen<telva_entry::deleteDevice>(fLoader, fHandle, kLibraryWord, id);
}

DeviceConfig LibTelva::config(const char* id)
{
    return binding::callOpen<telva_entry::getDeviceConfig, DeviceConfig>(fLoader, fHandle, kLibraryWord, id);
}

DeviceConfig LibTelva::config(int family, int model)
{
    return binding::callOpen<telva_entry::getDeviceConfigByModel, DeviceConfig>(fLoader, fHandle, kLibraryWord,
                                                                                 family, model);
}

DetectionConfig LibTelva::detectionConfig()
{
    return binding::callOpen<telva_entry::getDetectionConfig, DetectionConfig>(fLoader, fHandle, kLibraryWord);
}

std::map<std::string, Regressive> LibTelva::counters()
{
    // Unlike devices(), this read throws when nothing is open or when the engine answers negative.
    return binding::callOpen<telva_entry::getRegressiveCounters, std::map<std::string, Regressive>>(fLoader, fHandle,
                                                                                                    kLibraryWord);
}

Regressive LibTelva::counter(const char* id)
{
    return binding::callOpen<telva_entry::getRegressiveCounter, Regressive>(fLoader, fHandle, kLibraryWord, id);
}

void LibTelva::changeUserDevice(const char* id, const char* userName, const char* userProd)
{
    binding::callOpen<telva_entry::changeUserDevice>(fLoader, fHandle, kLibraryWord, id, userName, userProd);
}

void LibTelva::changeColorDevice(const char* id, int red, int green, int blue, bool random)
{
    binding::callOpen<telva_entry::changeColorDevice>(fLoader, fHandle, kLibraryWord, id, red, green, blue, random);
}

void LibTelva::clearEventsDevice(const char* id)
{
    binding::callOpen<telva_entry::clearEventsDevice>(fLoader, fHandle, kLibraryWord, id);
}

// The event log and the three history reads.
#define TELVA_HISTORY_READ(name)                                                                                \
    std::vector<LogEntry> LibTelva::name(const char* id)                                                        \
    {                                                                                                           \
        return binding::callOpen<telva_entry::name, std::vector<LogEntry>>(fLoader, fHandle, kLibraryWord, id); \
    }
// Each expansion defines one method named after its entry point, taking a device id and returning
// a copy of the entries the engine filled in.
TELVA_HISTORY_READ(deviceLog)
TELVA_HISTORY_READ(deviceLogHour)
TELVA_HISTORY_READ(deviceLogDay)
TELVA_HISTORY_READ(deviceLogMonth)
#undef TELVA_HISTORY_READ

// A device's settings record: its read and its store.
#define TELVA_DEVICE_SETTINGS(Record, readName, storeName)                                           \
    Record LibTelva::readName(const char* id)                                                        \
    {                                                                                                \
        return binding::callOpen<telva_entry::readName, Record>(fLoader, fHandle, kLibraryWord, id); \
    }                                                                                                \
    void LibTelva::storeName(const char* id, Record* cfg)                                            \
    {                                                                                                \
        binding::callOpen<telva_entry::storeName>(fLoader, fHandle, kLibraryWord, id, cfg);          \
    }
TELVA_DEVICE_SETTINGS(DeviceMailCfg, devMailConfig, updDevMailConfig)
TELVA_DEVICE_SETTINGS(DeviceEventApp, devEventApp, updDevEventApp)
TELVA_DEVICE_SETTINGS(DeviceDialCfg, devDialerConfig, updDevDialerConfig)
TELVA_DEVICE_SETTINGS(DeviceShutCfg, devShutdownConfig, updDevShutdownConfig)
TELVA_DEVICE_SETTINGS(DeviceSchedule, devSchedule, updDevSchedule)
#undef TELVA_DEVICE_SETTINGS

void LibTelva::manualDevShutdown(const char* id)
{
    binding::requireOpen(fLoader, fHandle, kLibraryWord);
    // The entry point is called directly rather than through callOpen so that its result can be
    // compared with ZeroHeld::CODE before any general judgement.
    const int result = binding::call<telva_entry::manualDevShutdown>(fLoader, fHandle, id);
    // The ZeroHeld code is tested first; otherwise requireSuccess would judge it like any other
    // result.
    if (result == ZeroHeld::CODE)
        throw ZeroHeld();
    // Any other negative result throws "Error executing libtelva::manualDevShutdown().".
    binding::requireSuccess(result, kLibraryWord, telva_entry::manualDevShutdown::NAME);
}

void LibTelva::cancelDevShutdown(const char* id)
{
    binding::requireOpen(fLoader, fHandle, kLibraryWord);
    const int result = binding::call<telva_entry::cancelDevShutdown>(fLoader, fHandle, id);
    // When causeOfCode gives a cause for the result, CancelTooLate is thrown with it; for any
    // other result, success included, the usual negative check follows.
    if (const std::optional<CancelTooLate::Cause> cause = CancelTooLate::causeOfCode(result))
        throw CancelTooLate(*cause);
    binding::requireSuccess(result, kLibraryWord, telva_entry::cancelDevShutdown::NAME);
}

void LibTelva::manualDevDischarge(const char* id, int mode)
{
    binding::callOpen<telva_entry::manualDevDischarge>(fLoader, fHandle, kLibraryWord, id, mode);
}

void LibTelva::deviceSetICBattery(const char* id, int level)
{
    binding::callOpen<telva_entry::deviceSetICBattery>(fLoader, fHandle, kLibraryWord, id, level);
}

void LibTelva::deviceSetLineSense(const char* id, int level)
{
    binding::callOpen<telva_entry::deviceSetLineSense>(fLoader, fHandle, kLibraryWord, id, level);
}

void LibTelva::deviceProgDaskor(const char* id, int status, int restart, long counter)
{
    binding::callOpen<telva_entry::deviceProgDaskor>(fLoader, fHandle, kLibraryWord, id, status, restart, counter);
}

// The engine's general and notification settings: read and store.
#define TELVA_ENGINE_SETTINGS(Record, readName, storeName)                                       \
    Record LibTelva::readName()                                                                  \
    {                                                                                            \
        return binding::callOpen<telva_entry::readName, Record>(fLoader, fHandle, kLibraryWord); \
    }                                                                                            \
    void LibTelva::storeName(Record* cfg)                                                        \
    {                                                                                            \
        binding::callOpen<telva_entry::storeName>(fLoader, fHandle, kLibraryWord, cfg);          \
    }
TELVA_ENGINE_SETTINGS(TavConfig, tarvelloConfig, updTarvelloConfig)
TELVA_ENGINE_SETTINGS(NotifyConfig, notifyConfig, updNotifyConfig)
#undef TELVA_ENGINE_SETTINGS

int64_t LibTelva::settingsGeneration()
{
    // The generation comes back the way the records do: a fresh int64_t passed last for the engine
    // to fill, and a copy returned.
    return binding::callOpen<telva_entry::getSettingsGeneration, int64_t>(fLoader, fHandle, kLibraryWord);
}

int LibTelva::openDeviceTelva()
{
    // Without a library nothing is closed and no handle is stored; -1 reports it.
    if (!fLoader.isLoaded())
        return -1;
    // An engine object left open here would outlive its library.
    closeDeviceTelva();
    // Stored even when null; a null handle makes every callOpen operation throw "not loaded"
    // afterwards.
    fHandle = binding::call<telva_entry::openDeviceTelva>(fLoader);
    return fHandle ? 1 : -1;
}

void LibTelva::closeDeviceTelva()
{
    // The engine object takes the libraries it loaded with it.
    binding::takeBackLoggers(this);
    // Loggers are taken back before the close; afterwards the handle is null, so calling this
    // again does nothing more than take the loggers back.
    binding::closeIfOpen<telva_entry::closeDeviceTelva>(fLoader, fHandle);
}

void LibTelva::load(const char* name)
{
    const std::string fileName = binding::libraryFileName(name);
    // Unlike unload, release can throw here: a failing stop or close ends load before the new
    // library is loaded.
    if (isLoaded())
        release();
    fLoader.load(fileName);
    // A failed open unloads the new library again, so no library stays loaded without its engine
    // object.
    if (openDeviceTelva() < 0) {
        fLoader.unload();
        throw qel::SystemException("Error opening DeviceTelva.");
    }
}

void LibTelva::load(const std::string& name)
{
    load(name.c_str());
}

void LibTelva::release()
{
    // stop() gives the program its loggers back before anything goes.
    stop();
    // The close runs while the library is still loaded, since its close entry point is looked up
    // in that library; unloading comes last.
    closeDeviceTelva();
    fLoader.unload();
}

void LibTelva::unload()
{
    // Wrapped so that the destructor and other callers never see a failure; a throwing step leaves
    // every later step of release undone.
    binding::releaseQuietly({[this] { release(); }});
}

bool LibTelva::isLoaded() const
{
    return fLoader.isLoaded();
}

}  // namespace tarvello
