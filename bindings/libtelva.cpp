#include "bindings/libtelva.h"

#include "bindings/loggerhandover.h"
#include "bindings/telva_entries.h"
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

bool isReady(const qel::LibLoader& loader, const void* handle)
{
    return loader.isLoaded() && handle;
}

// A read or command: guarded, looked up now, a negative result a failure.
template <class Entry, class... Args>
void report(const qel::LibLoader& loader, const void* handle, Args... args)
{
    binding::requireReady(isReady(loader, handle), kLibraryWord);
    binding::callChecked<Entry>(loader, kLibraryWord, handle, args...);
}

// Records and elements the library constructs carry its virtual tables and
// die with it; the copy made here carries this program's, so the caller's
// result outlives the library.
template <class Result>
Result ownCopy(const Result& filled)
{
    return Result(filled);
}

// A read: the library fills a fresh result, passed last.
template <class Entry, class Result, class... Args>
Result read(const qel::LibLoader& loader, const void* handle, Args... args)
{
    Result filled;
    report<Entry>(loader, handle, args..., &filled);
    return ownCopy(filled);
}

// A state call's read: empty when the engine is not open; the entry point's
// result is not looked at.
template <class Entry, class Result>
Result readState(const qel::LibLoader& loader, const void* handle)
{
    Result filled;
    if (isReady(loader, handle))
        binding::call<Entry>(loader, handle, &filled);
    return ownCopy(filled);
}

}  // namespace

LibTelva::LibTelva() = default;

LibTelva::~LibTelva()
{
    unload();
}

void LibTelva::start()
{
    report<telva_entry::start>(fLoader, fHandle);
}

void LibTelva::stop()
{
    binding::takeBackLoggers(this);
    if (isReady(fLoader, fHandle))
        binding::call<telva_entry::stop>(fLoader, fHandle);
}

bool LibTelva::isRunning() const
{
    return isReady(fLoader, fHandle) && binding::call<telva_entry::isRunning>(fLoader, fHandle) > 0;
}

qel::Logger* LibTelva::logger(const char* name)
{
    if (!isReady(fLoader, fHandle) || !name)
        return nullptr;
    qel::Logger* received = nullptr;
    if (binding::call<telva_entry::getLogger>(fLoader, fHandle, name, &received) < 0)
        return nullptr;
    return binding::handOverLogger(this, name, received);
}

std::vector<std::string> LibTelva::countDevices()
{
    return readState<telva_entry::getDevicesCount, std::vector<std::string>>(fLoader, fHandle);
}

std::map<std::string, Device> LibTelva::devices()
{
    return readState<telva_entry::getDeviceList, std::map<std::string, Device>>(fLoader, fHandle);
}

Device LibTelva::device(const char* id)
{
    return read<telva_entry::getDevice, Device>(fLoader, fHandle, id);
}

void LibTelva::deleteDevice(const char* id)
{
    report<telva_entry::deleteDevice>(fLoader, fHandle, id);
}

DeviceConfig LibTelva::config(const char* id)
{
    return read<telva_entry::getDeviceConfig, DeviceConfig>(fLoader, fHandle, id);
}

DeviceConfig LibTelva::config(int family, int model)
{
    return read<telva_entry::getDeviceConfigByModel, DeviceConfig>(fLoader, fHandle, family, model);
}

DetectionConfig LibTelva::detectionConfig()
{
    return read<telva_entry::getDetectionConfig, DetectionConfig>(fLoader, fHandle);
}

std::map<std::string, Regressive> LibTelva::counters()
{
    return read<telva_entry::getRegressiveCounters, std::map<std::string, Regressive>>(fLoader, fHandle);
}

Regressive LibTelva::counter(const char* id)
{
    return read<telva_entry::getRegressiveCounter, Regressive>(fLoader, fHandle, id);
}

void LibTelva::changeUserDevice(const char* id, const char* userName, const char* userProd)
{
    report<telva_entry::changeUserDevice>(fLoader, fHandle, id, userName, userProd);
}

void LibTelva::changeColorDevice(const char* id, int red, int green, int blue, bool random)
{
    report<telva_entry::changeColorDevice>(fLoader, fHandle, id, red, green, blue, random);
}

void LibTelva::clearEventsDevice(const char* id)
{
    report<telva_entry::clearEventsDevice>(fLoader, fHandle, id);
}

// The event log and the three history reads.
#define TELVA_HISTORY_READ(name)                                                     \
    std::vector<LogEntry> LibTelva::name(const char* id)                             \
    {                                                                                \
        return read<telva_entry::name, std::vector<LogEntry>>(fLoader, fHandle, id); \
    }
TELVA_HISTORY_READ(deviceLog)
TELVA_HISTORY_READ(deviceLogHour)
TELVA_HISTORY_READ(deviceLogDay)
TELVA_HISTORY_READ(deviceLogMonth)
#undef TELVA_HISTORY_READ

// A device's settings record: its read and its store.
#define TELVA_DEVICE_SETTINGS(Record, readName, storeName)                  \
    Record LibTelva::readName(const char* id)                               \
    {                                                                       \
        return read<telva_entry::readName, Record>(fLoader, fHandle, id);   \
    }                                                                       \
    void LibTelva::storeName(const char* id, Record* cfg)                   \
    {                                                                       \
        report<telva_entry::storeName>(fLoader, fHandle, id, cfg);          \
    }
TELVA_DEVICE_SETTINGS(DeviceMailCfg, devMailConfig, updDevMailConfig)
TELVA_DEVICE_SETTINGS(DeviceEventApp, devEventApp, updDevEventApp)
TELVA_DEVICE_SETTINGS(DeviceDialCfg, devDialerConfig, updDevDialerConfig)
TELVA_DEVICE_SETTINGS(DeviceShutCfg, devShutdownConfig, updDevShutdownConfig)
TELVA_DEVICE_SETTINGS(DeviceSchedule, devSchedule, updDevSchedule)
#undef TELVA_DEVICE_SETTINGS

void LibTelva::manualDevShutdown(const char* id)
{
    report<telva_entry::manualDevShutdown>(fLoader, fHandle, id);
}

void LibTelva::cancelDevShutdown(const char* id)
{
    report<telva_entry::cancelDevShutdown>(fLoader, fHandle, id);
}

void LibTelva::manualDevDischarge(const char* id, int mode)
{
    report<telva_entry::manualDevDischarge>(fLoader, fHandle, id, mode);
}

void LibTelva::deviceSetICBattery(const char* id, int level)
{
    report<telva_entry::deviceSetICBattery>(fLoader, fHandle, id, level);
}

void LibTelva::deviceSetLineSense(const char* id, int level)
{
    report<telva_entry::deviceSetLineSense>(fLoader, fHandle, id, level);
}

void LibTelva::deviceProgDaskor(const char* id, int status, int restart, long counter)
{
    report<telva_entry::deviceProgDaskor>(fLoader, fHandle, id, status, restart, counter);
}

// The engine's general and notification settings: read and store.
#define TELVA_ENGINE_SETTINGS(Record, readName, storeName)              \
    Record LibTelva::readName()                                         \
    {                                                                   \
        return read<telva_entry::readName, Record>(fLoader, fHandle);   \
    }                                                                   \
    void LibTelva::storeName(Record* cfg)                               \
    {                                                                   \
        report<telva_entry::storeName>(fLoader, fHandle, cfg);          \
    }
TELVA_ENGINE_SETTINGS(TavConfig, tarvelloConfig, updTarvelloConfig)
TELVA_ENGINE_SETTINGS(NotifyConfig, notifyConfig, updNotifyConfig)
#undef TELVA_ENGINE_SETTINGS

int LibTelva::openDeviceTelva()
{
    if (!fLoader.isLoaded())
        return -1;
    // An engine object left open here would outlive its library.
    closeDeviceTelva();
    fHandle = binding::call<telva_entry::openDeviceTelva>(fLoader);
    return fHandle ? 1 : -1;
}

void LibTelva::closeDeviceTelva()
{
    // The engine object takes the libraries it loaded with it.
    binding::takeBackLoggers(this);
    if (!fLoader.isLoaded() || !fHandle)
        return;
    binding::call<telva_entry::closeDeviceTelva>(fLoader, fHandle);
    fHandle = nullptr;
}

void LibTelva::load(const char* name)
{
    const std::string fileName = binding::libraryFileName(name);
    if (isLoaded())
        release();
    fLoader.load(fileName);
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
    closeDeviceTelva();
    fLoader.unload();
}

void LibTelva::unload()
{
    binding::releaseQuietly({[this] { release(); }});
}

bool LibTelva::isLoaded() const
{
    return fLoader.isLoaded();
}

}  // namespace tarvello
