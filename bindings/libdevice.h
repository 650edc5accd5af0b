#pragma once

#include <map>
#include <string>
#include <vector>

#include "bindings/devicemanager.h"
#include "qel/libloader.h"

namespace tarvello {

// The UPS driver device.so, loaded by name. The driver handle is opened when
// the library loads and closed before it unloads; every entry point is looked
// up when it is called. Reads of the device list, the ids and the running
// state answer empty while nothing is loaded; commands and record reads throw.
class LibDevice : public DeviceManagerBase {
public:
    LibDevice();
    LibDevice(const LibDevice&) = delete;
    LibDevice& operator=(const LibDevice&) = delete;
    ~LibDevice() override;

    using DeviceManagerBase::changeAutonomy;
    using DeviceManagerBase::changeColor;
    using DeviceManagerBase::config;
    using DeviceManagerBase::device;
    using DeviceManagerBase::dischargeFullBattery;
    using DeviceManagerBase::logger;
    using DeviceManagerBase::progDaskor;
    using DeviceManagerBase::progNightOff;
    using DeviceManagerBase::progWakeUp;
    using DeviceManagerBase::shutdown;

    void start() override;
    // Gives the program its own loggers back first; a failure of the driver's
    // stop is not reported.
    void stop() override;
    bool isRunning() const override;
    // Enters the driver's logger into the program's registry under `name` and
    // returns it; null (and nothing entered) when there is none. The program's
    // own logger comes back on stop, close and unload.
    qel::Logger* logger(const char* name) override;
    std::vector<std::string> countDevices() override;
    // The driver's list whatever its result, copied into this program's records.
    std::map<std::string, Device> devices() override;
    // The driver's list, copied into this program's records; a failure the
    // driver answers (a negative result) throws "Error executing
    // libdevice::getDeviceList().", since a list it could not read is not
    // the complete list of its devices. Empty while nothing is loaded.
    std::map<std::string, Device> readDevices();
    Device device(const char* id) override;
    DeviceConfig config(const char* id) override;
    DeviceConfig config(int family, int model) override;
    DetectionConfig detectionConfig() override;
    void shutdown(const char* id, unsigned int delay, bool flag, unsigned int standBy) override;
    void changeColor(const char* id, int red, int green, int blue, bool random) override;
    void progNightOff(const char* id, long delay) override;
    void progWakeUp(const char* id, long seconds, bool flag) override;
    void dischargeFullBattery(const char* id, int mode) override;
    void changeAutonomy(const char* id, bool flag) override;
    void progDaskor(const char* id, int status, long counter) override;

    // 1 with a driver handle, -1 without a library or when the driver gives none.
    virtual int openDeviceManager();
    // Gives the program its own loggers back, then closes the driver handle.
    virtual void closeDeviceManager();
    // Loading a binding that is loaded already stops, closes and unloads it
    // first, so no handle outlives the library that made it.
    virtual void load(const char* fileName);
    virtual void load(const std::string& fileName);
    // Stops, closes and unloads; never throws.
    virtual void unload();
    virtual bool isLoaded() const;
    virtual void setICBattery(const char* id, int level);
    virtual void setLineSense(const char* id, int level);
    // The thirteen schedule values in the driver's order.
    virtual void setSchedule(const char* id, int, int, int, int, int, int, bool, int, int, int, int, int);
    // The detection mode of the general settings.
    virtual void discoveryStatus(int detect);

private:
    qel::LibLoader fLoader;
    void* fHandle = nullptr;
};

}  // namespace tarvello
