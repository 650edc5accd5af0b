#pragma once

#include <map>
#include <string>
#include <vector>

#include "bindings/devicemanager.h"  // the records named below
#include "bindings/libbinding.h"

// Entry points of the driver library device.so. Every one but
// openDeviceManager takes the driver handle first; ids are NUL-terminated
// texts; records, maps and lists belong to the caller and are filled in
// place. A negative result is a failure, 0 or more success.
namespace tarvello::device_entry {

TAV_ENTRY_POINT(openDeviceManager, void*());
TAV_ENTRY_POINT(closeDeviceManager, void(const void* handle));
TAV_ENTRY_POINT(start, int(const void* handle));
TAV_ENTRY_POINT(stop, int(const void* handle));
// Above 0 while the driver polls its devices.
TAV_ENTRY_POINT(isRunning, int(const void* handle));
TAV_ENTRY_POINT(getLogger, int(const void* handle, const char* name, qel::Logger** logger));
// Appends the ids of the known devices.
TAV_ENTRY_POINT(getDevicesCount, long(const void* handle, std::vector<std::string>* ids));
// The present devices, keyed by id: the complete current list.
TAV_ENTRY_POINT(getDeviceList, int(const void* handle, std::map<std::string, Device>* devices));
TAV_ENTRY_POINT(getDevice, int(const void* handle, const char* id, Device* device));
TAV_ENTRY_POINT(getDeviceConfig, int(const void* handle, const char* id, DeviceConfig* config));
TAV_ENTRY_POINT(getDeviceConfigByModel, int(const void* handle, int family, int model, DeviceConfig* config));
TAV_ENTRY_POINT(getDetectionConfig, int(const void* handle, DetectionConfig* config));
TAV_ENTRY_POINT(shutdown, int(const void* handle, const char* id, int delay, bool flag, int standBy));
TAV_ENTRY_POINT(changeColor, int(const void* handle, const char* id, int red, int green, int blue, bool random));
TAV_ENTRY_POINT(progNightOff, int(const void* handle, const char* id, long delay));
TAV_ENTRY_POINT(progWakeUp, int(const void* handle, const char* id, long seconds, bool flag));
TAV_ENTRY_POINT(dischargeFullBattery, int(const void* handle, const char* id, int mode));
TAV_ENTRY_POINT(setICBattery, int(const void* handle, const char* id, int level));
TAV_ENTRY_POINT(setLineSense, int(const void* handle, const char* id, int level));
TAV_ENTRY_POINT(progDaskor, int(const void* handle, const char* id, int status, long counter));
TAV_ENTRY_POINT(setSchedule, int(const void* handle, const char* id, int, int, int, int, int, int, bool, int, int,
                                 int, int, int));
TAV_ENTRY_POINT(changeAutonomy, int(const void* handle, const char* id, bool flag));
// The detection mode of the general settings.
TAV_ENTRY_POINT(discoveryStatus, int(const void* handle, int detect));

}  // namespace tarvello::device_entry

// Every name of the table, so that an exporting library checks all its
// definitions at once: TAV_DEVICE_ENTRY_POINTS(TAV_CHECK_DEVICE_ENTRY_POINT)
#define TAV_DEVICE_ENTRY_POINTS(X) \
    X(openDeviceManager) X(closeDeviceManager) X(start) X(stop) X(isRunning) X(getLogger) \
    X(getDevicesCount) X(getDeviceList) X(getDevice) X(getDeviceConfig) X(getDeviceConfigByModel) \
    X(getDetectionConfig) X(shutdown) X(changeColor) X(progNightOff) X(progWakeUp) \
    X(dischargeFullBattery) X(setICBattery) X(setLineSense) X(progDaskor) X(setSchedule) \
    X(changeAutonomy) X(discoveryStatus)
#define TAV_CHECK_DEVICE_ENTRY_POINT(name) TAV_CHECK_ENTRY_POINT(tarvello::device_entry, name);
