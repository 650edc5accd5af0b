#include "bindings/libdevice.h"

#include "bindings/device_entries.h"
#include "qel/appguard.h"
#include "qel/exception.h"
#include "qel/logger.h"

namespace tarvello {

namespace {

constexpr const char* kLibraryWord = "libdevice";

bool isOpen(const qel::LibLoader& loader, const void* handle)
{
    return loader.isLoaded() && handle;
}

// A guarded call whose negative result is a failure.
template <class Entry, class... Args>
void command(const qel::LibLoader& loader, const void* handle, Args... args)
{
    binding::requireReady(isOpen(loader, handle), kLibraryWord);
    binding::callChecked<Entry>(loader, kLibraryWord, handle, args...);
}

// Elements the driver put into a record carry the driver's virtual tables;
// the copy made here carries this program's, so it outlives the library.
template <class Entry, class Record, class... Args>
Record readRecord(const qel::LibLoader& loader, const void* handle, Args... args)
{
    Record filled;
    command<Entry>(loader, handle, args..., &filled);
    return Record(filled);
}

}  // namespace

LibDevice::LibDevice() = default;

LibDevice::~LibDevice()
{
    unload();
}

void LibDevice::start()
{
    command<device_entry::start>(fLoader, fHandle);
}

void LibDevice::stop()
{
    if (isOpen(fLoader, fHandle))
        binding::call<device_entry::stop>(fLoader, fHandle);
}

bool LibDevice::isRunning() const
{
    return isOpen(fLoader, fHandle) && binding::call<device_entry::isRunning>(fLoader, fHandle) > 0;
}

qel::Logger* LibDevice::logger(const char* name)
{
    if (!isOpen(fLoader, fHandle) || !name)
        return nullptr;
    qel::Logger* driverLogger = nullptr;
    if (binding::call<device_entry::getLogger>(fLoader, fHandle, name, &driverLogger) < 0 || !driverLogger)
        return nullptr;
    return qel::Logger::setLogger(name, driverLogger);
}

std::vector<std::string> LibDevice::countDevices()
{
    std::vector<std::string> ids;
    if (isOpen(fLoader, fHandle))
        binding::call<device_entry::getDevicesCount>(fLoader, fHandle, &ids);
    return ids;
}

std::map<std::string, Device> LibDevice::devices()
{
    if (!isOpen(fLoader, fHandle))
        return {};
    std::map<std::string, Device> filled;
    binding::call<device_entry::getDeviceList>(fLoader, fHandle, &filled);
    return {filled.begin(), filled.end()};
}

Device LibDevice::device(const char* id)
{
    return readRecord<device_entry::getDevice, Device>(fLoader, fHandle, id);
}

DeviceConfig LibDevice::config(const char* id)
{
    return readRecord<device_entry::getDeviceConfig, DeviceConfig>(fLoader, fHandle, id);
}

DeviceConfig LibDevice::config(int family, int model)
{
    return readRecord<device_entry::getDeviceConfigByModel, DeviceConfig>(fLoader, fHandle, family, model);
}

DetectionConfig LibDevice::detectionConfig()
{
    return readRecord<device_entry::getDetectionConfig, DetectionConfig>(fLoader, fHandle);
}

void LibDevice::shutdown(const char* id, unsigned int delay, bool flag, unsigned int standBy)
{
    command<device_entry::shutdown>(fLoader, fHandle, id, static_cast<int>(delay), flag, static_cast<int>(standBy));
}

void LibDevice::changeColor(const char* id, int red, int green, int blue, bool random)
{
    command<device_entry::changeColor>(fLoader, fHandle, id, red, green, blue, random);
}

void LibDevice::progNightOff(const char* id, long delay)
{
    command<device_entry::progNightOff>(fLoader, fHandle, id, delay);
}

void LibDevice::progWakeUp(const char* id, long seconds, bool flag)
{
    command<device_entry::progWakeUp>(fLoader, fHandle, id, seconds, flag);
}

void LibDevice::dischargeFullBattery(const char* id, int mode)
{
    command<device_entry::dischargeFullBattery>(fLoader, fHandle, id, mode);
}

void LibDevice::changeAutonomy(const char* id, bool flag)
{
    command<device_entry::changeAutonomy>(fLoader, fHandle, id, flag);
}

void LibDevice::progDaskor(const char* id, int status, long counter)
{
    command<device_entry::progDaskor>(fLoader, fHandle, id, status, counter);
}

int LibDevice::openDeviceManager()
{
    if (!fLoader.isLoaded())
        return -1;
    fHandle = binding::call<device_entry::openDeviceManager>(fLoader);
    return fHandle ? 1 : -1;
}

void LibDevice::closeDeviceManager()
{
    if (!isOpen(fLoader, fHandle))
        return;
    binding::call<device_entry::closeDeviceManager>(fLoader, fHandle);
    fHandle = nullptr;
}

void LibDevice::load(const char* fileName)
{
    const std::string file = binding::libraryFileName(fileName);
    if (isLoaded()) {
        unload();
        // Whatever a failed release left open belonged to the old library.
        fHandle = nullptr;
    }
    fLoader.load(file);
    // A library without a driver handle is of no use: it never stays loaded.
    try {
        if (openDeviceManager() < 0)
            throw qel::SystemException("Error opening DeviceManager.");
    } catch (...) {
        fHandle = nullptr;
        fLoader.unload();
        throw;
    }
}

void LibDevice::load(const std::string& fileName)
{
    load(fileName.c_str());
}

void LibDevice::unload()
{
    binding::releaseQuietly({[this] { stop(); }, [this] { closeDeviceManager(); }, [this] { fLoader.unload(); }});
}

bool LibDevice::isLoaded() const
{
    return fLoader.isLoaded();
}

void LibDevice::setICBattery(const char* id, int level)
{
    command<device_entry::setICBattery>(fLoader, fHandle, id, level);
}

void LibDevice::setLineSense(const char* id, int level)
{
    command<device_entry::setLineSense>(fLoader, fHandle, id, level);
}

void LibDevice::setSchedule(const char* id, int a, int b, int c, int d, int e, int f, bool g, int h, int i, int j,
                            int k, int l)
{
    command<device_entry::setSchedule>(fLoader, fHandle, id, a, b, c, d, e, f, g, h, i, j, k, l);
}

void LibDevice::discoveryStatus(int detect)
{
    command<device_entry::discoveryStatus>(fLoader, fHandle, detect);
}

}  // namespace tarvello
