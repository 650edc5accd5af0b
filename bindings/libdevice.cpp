/*
 * Adapts the UPS driver library to DeviceManagerBase. load opens the driver handle at once and
 * unloads again when none comes back, so a loaded library holds a handle unless a release stopped
 * partway. Commands and record reads go through callOpen and throw when the handle is missing or
 * the driver answers negative. The list and running-state reads go through readIfOpen or
 * callIfOpen and answer empty or false instead. unload stops, closes and unloads in that order,
 * and a throwing step ends the release.
 */
#include "bindings/libdevice.h"

#include <limits>
#include <string>

#include "bindings/device_entries.h"
#include "bindings/loggerhandover.h"
#include "qel/appguard.h"
#include "qel/exception.h"

namespace tarvello {

namespace {

constexpr const char* kLibraryWord = "libdevice";

// The driver takes the shutdown's delay and stand-by as an int: a larger
// value would reach it wrapped, a delay of 2147483648 as -2147483648, and
// the UPS would switch off at once instead of after the delay.
int driverInt(unsigned int value, const char* what)
{
    // With a 32-bit int this bound is 2147483647: a delay of 2147483647 passes unchanged, while
    // 2147483648 throws before the driver is reached.
    constexpr unsigned int LARGEST = std::numeric_limits<int>::max();
    if (value > LARGEST)
        throw qel::InvalidArgumentException(std::string("Error executing libdevice::shutdown(): the ") + what + " " +
                                            std::to_string(value) + " is more than the driver takes (" +
                                            std::to_string(LARGEST) + ").");
    return static_cast<int>(value);
}

}  // namespace

LibDevice::LibDevice() = default;

LibDevice::~LibDevice()
{
    unload();
}

void LibDevice::start()
{
    binding::callOpen<device_entry::start>(fLoader, fHandle, kLibraryWord);
}

void LibDevice::stop()
{
    // The loggers come back before the driver stops, and also when nothing is open, since
    // callIfOpen then skips the driver's stop.
    binding::takeBackLoggers(this);
    binding::callIfOpen<device_entry::stop>(fLoader, fHandle);
}

bool LibDevice::isRunning() const
{
    return binding::callIfOpen<device_entry::isRunning>(fLoader, fHandle);
}

qel::Logger* LibDevice::logger(const char* name)
{
    return binding::fetchLogger<device_entry::getLogger>(this, fLoader, fHandle, name);
}

std::vector<std::string> LibDevice::countDevices()
{
    // With no library or no handle this is an empty list, and the driver's answer is ignored even
    // when negative.
    return binding::readIfOpen<device_entry::getDevicesCount, std::vector<std::string>>(fLoader, fHandle);
}

std::map<std::string, Device> LibDevice::devices()
{
    return binding::readIfOpen<device_entry::getDeviceList, std::map<std::string, Device>>(fLoader, fHandle);
}

std::map<std::string, Device> LibDevice::readDevices()
{
    std::map<std::string, Device> filled;
    // Unlike devices(), a negative answer from the driver throws here; a missing handle still
    // gives an empty map.
    if (!binding::isOpen(fLoader, fHandle))
        return filled;
    binding::callChecked<device_entry::getDeviceList>(fLoader, kLibraryWord, fHandle, &filled);
    return binding::ownCopy(filled);
}

Device LibDevice::device(const char* id)
{
    return binding::callOpen<device_entry::getDevice, Device>(fLoader, fHandle, kLibraryWord, id);
}

DeviceConfig LibDevice::config(const char* id)
{
    return binding::callOpen<device_entry::getDeviceConfig, DeviceConfig>(fLoader, fHandle, kLibraryWord, id);
}

DeviceConfig LibDevice::config(int family, int model)
{
    return binding::callOpen<device_entry::getDeviceConfigByModel, DeviceConfig>(fLoader, fHandle, kLibraryWord,
                                                                                  family, model);
}

DetectionConfig LibDevice::detectionConfig()
{
    return binding::callOpen<device_entry::getDetectionConfig, DetectionConfig>(fLoader, fHandle, kLibraryWord);
}

void LibDevice::shutdown(const char* id, unsigned int delay, bool flag, unsigned int standBy)
{
    // Both values are checked while the arguments are evaluated, before callOpen checks the
    // handle, so an oversized delay throws InvalidArgumentException even with nothing loaded.
    binding::callOpen<device_entry::shutdown>(fLoader, fHandle, kLibraryWord, id, driverInt(delay, "delay"), flag,
                                              driverInt(standBy, "stand-by"));
}

void LibDevice::changeColor(const char* id, int red, int green, int blue, bool random)
{
    binding::callOpen<device_entry::changeColor>(fLoader, fHandle, kLibraryWord, id, red, green, blue, random);
}

void LibDevice::progNightOff(const char* id, long delay)
{
    binding::callOpen<device_entry::progNightOff>(fLoader, fHandle, kLibraryWord, id, delay);
}

void LibDevice::progWakeUp(const char* id, long seconds, bool flag)
{
    binding::callOpen<device_entry::progWakeUp>(fLoader, fHandle, kLibraryWord, id, seconds, flag);
}

void LibDevice::dischargeFullBattery(const char* id, int mode)
{
    binding::callOpen<device_entry::dischargeFullBattery>(fLoader, fHandle, kLibraryWord, id, mode);
}

void LibDevice::changeAutonomy(const char* id, bool flag)
{
    binding::callOpen<device_entry::changeAutonomy>(fLoader, fHandle, kLibraryWord, id, flag);
}

void LibDevice::progDaskor(const char* id, int status, long counter)
{
    binding::callOpen<device_entry::progDaskor>(fLoader, fHandle, kLibraryWord, id, status, counter);
}

int LibDevice::openDeviceManager()
{
    if (!fLoader.isLoaded())
        return -1;
    // The handle is stored even when null, and the returned value reports which case happened.
    fHandle = binding::call<device_entry::openDeviceManager>(fLoader);
    return fHandle ? 1 : -1;
}

void LibDevice::closeDeviceManager()
{
    // The driver's loggers go with its handle.
    binding::takeBackLoggers(this);
    // After closeIfOpen the handle is null, so a second close, or the later unload step, does
    // nothing.
    binding::closeIfOpen<device_entry::closeDeviceManager>(fLoader, fHandle);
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
        // A null handle and a throwing open both end in the catch, which forgets the handle and
        // unloads before passing the exception on.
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
    // stop comes first because it needs the open handle; closeDeviceManager then closes that
    // handle while the library is still loaded, and unloading goes last.
    binding::releaseQuietly({[this] { stop(); }, [this] { closeDeviceManager(); }, [this] { fLoader.unload(); }});
}

bool LibDevice::isLoaded() const
{
    return fLoader.isLoaded();
}

void LibDevice::setICBattery(const char* id, int level)
{
    binding::callOpen<device_entry::setICBattery>(fLoader, fHandle, kLibraryWord, id, level);
}

void LibDevice::setLineSense(const char* id, int level)
{
    binding::callOpen<device_entry::setLineSense>(fLoader, fHandle, kLibraryWord, id, level);
}

void LibDevice::setSchedule(const char* id, int a, int b, int c, int d, int e, int f, bool g, int h, int i, int j,
                            int k, int l)
{
    binding::callOpen<device_entry::setSchedule>(fLoader, fHandle, kLibraryWord, id, a, b, c, d, e, f, g, h, i, j, k,
                                                 l);
}

void LibDevice::discoveryStatus(int detect)
{
    binding::callOpen<device_entry::discoveryStatus>(fLoader, fHandle, kLibraryWord, detect);
}

}  // namespace tarvello
