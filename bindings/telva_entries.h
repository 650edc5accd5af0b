#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "bindings/libbinding.h"
#include "bindings/telvamanager.h"  // the records named below

// Entry points of the engine library telva.so. Every one but openDeviceTelva
// takes the engine handle first; records, maps and lists belong to the caller
// and are filled or read in place. Results: 1 on success, a negative code on
// failure (the code of the engine's exception, or -1).
namespace tarvello::telva_entry {

TAV_ENTRY_POINT(openDeviceTelva, const void*());
TAV_ENTRY_POINT(closeDeviceTelva, void(const void* handle));
TAV_ENTRY_POINT(start, int(const void* handle));
TAV_ENTRY_POINT(stop, int(const void* handle));
TAV_ENTRY_POINT(isRunning, int(const void* handle));
TAV_ENTRY_POINT(getLogger, int(const void* handle, const char* name, qel::Logger** logger));
// Appends the ids in ascending order (to a scratch list when `ids` is null)
// and returns how many texts the list then holds.
TAV_ENTRY_POINT(getDevicesCount, int64_t(const void* handle, std::vector<std::string>* ids));
TAV_ENTRY_POINT(getDeviceList, int(const void* handle, std::map<std::string, Device>* devices));
TAV_ENTRY_POINT(getDevice, int(const void* handle, const char* id, Device* device));
TAV_ENTRY_POINT(deleteDevice, int(const void* handle, const char* id));
TAV_ENTRY_POINT(getDeviceConfig, int(const void* handle, const char* id, DeviceConfig* config));
TAV_ENTRY_POINT(getDeviceConfigByModel, int(const void* handle, int family, int model, DeviceConfig* config));
TAV_ENTRY_POINT(getDetectionConfig, int(const void* handle, DetectionConfig* config));
TAV_ENTRY_POINT(getRegressiveCounters, int(const void* handle, std::map<std::string, Regressive>* counters));
TAV_ENTRY_POINT(getRegressiveCounter, int(const void* handle, const char* id, Regressive* counter));
TAV_ENTRY_POINT(changeUserDevice, int(const void* handle, const char* id, const char* userName, const char* userProd));
TAV_ENTRY_POINT(changeColorDevice, int(const void* handle, const char* id, int red, int green, int blue, bool random));
TAV_ENTRY_POINT(clearEventsDevice, int(const void* handle, const char* id));
TAV_ENTRY_POINT(deviceLog, int(const void* handle, const char* id, std::vector<LogEntry>* entries));
TAV_ENTRY_POINT(deviceLogHour, int(const void* handle, const char* id, std::vector<LogEntry>* entries));
TAV_ENTRY_POINT(deviceLogDay, int(const void* handle, const char* id, std::vector<LogEntry>* entries));
TAV_ENTRY_POINT(deviceLogMonth, int(const void* handle, const char* id, std::vector<LogEntry>* entries));
TAV_ENTRY_POINT(devMailConfig, int(const void* handle, const char* id, DeviceMailCfg* config));
TAV_ENTRY_POINT(updDevMailConfig, int(const void* handle, const char* id, DeviceMailCfg* config));
TAV_ENTRY_POINT(devEventApp, int(const void* handle, const char* id, DeviceEventApp* config));
TAV_ENTRY_POINT(updDevEventApp, int(const void* handle, const char* id, DeviceEventApp* config));
TAV_ENTRY_POINT(devDialerConfig, int(const void* handle, const char* id, DeviceDialCfg* config));
TAV_ENTRY_POINT(updDevDialerConfig, int(const void* handle, const char* id, DeviceDialCfg* config));
TAV_ENTRY_POINT(devShutdownConfig, int(const void* handle, const char* id, DeviceShutCfg* config));
TAV_ENTRY_POINT(updDevShutdownConfig, int(const void* handle, const char* id, DeviceShutCfg* config));
TAV_ENTRY_POINT(devSchedule, int(const void* handle, const char* id, DeviceSchedule* schedule));
TAV_ENTRY_POINT(updDevSchedule, int(const void* handle, const char* id, DeviceSchedule* schedule));
// ZeroHeld::CODE is no failure but the engine's refusal while the zero of
// another countdown is held.
TAV_ENTRY_POINT(manualDevShutdown, int(const void* handle, const char* id));
// Two results are no failure but the engine's answer that the shutdown
// stands: CancelTooLate::ZERO_CODE (its zero was acted on) and
// CancelTooLate::DASKOR_CODE (the UPS's own Daskor timer runs; the other
// countdowns were stopped).
TAV_ENTRY_POINT(cancelDevShutdown, int(const void* handle, const char* id));
TAV_ENTRY_POINT(manualDevDischarge, int(const void* handle, const char* id, int mode));
TAV_ENTRY_POINT(deviceSetICBattery, int(const void* handle, const char* id, int level));
TAV_ENTRY_POINT(deviceSetLineSense, int(const void* handle, const char* id, int level));
TAV_ENTRY_POINT(deviceProgDaskor, int(const void* handle, const char* id, int status, int restart, int64_t counter));
TAV_ENTRY_POINT(tarvelloConfig, int(const void* handle, TavConfig* config));
TAV_ENTRY_POINT(updTarvelloConfig, int(const void* handle, TavConfig* config));
TAV_ENTRY_POINT(notifyConfig, int(const void* handle, NotifyConfig* config));
TAV_ENTRY_POINT(updNotifyConfig, int(const void* handle, NotifyConfig* config));
// A number that changes each time the engine replaces the settings it holds
// with those stored in telva.db (DeviceTelva::settingsGeneration).
TAV_ENTRY_POINT(getSettingsGeneration, int(const void* handle, int64_t* generation));

}  // namespace tarvello::telva_entry

// Every name of the table in the order of the library's export table, so that
// the library checks all its definitions at once:
// TAV_TELVA_ENTRY_POINTS(TAV_CHECK_TELVA_ENTRY_POINT)
#define TAV_TELVA_ENTRY_POINTS(X) \
    X(openDeviceTelva) X(closeDeviceTelva) X(start) X(stop) X(isRunning) X(getLogger) X(deleteDevice) \
    X(changeUserDevice) X(changeColorDevice) X(clearEventsDevice) X(deviceLog) X(deviceLogHour) \
    X(deviceLogDay) X(deviceLogMonth) X(updDevMailConfig) X(updDevEventApp) X(updDevDialerConfig) \
    X(updDevShutdownConfig) X(manualDevShutdown) X(cancelDevShutdown) X(manualDevDischarge) \
    X(deviceSetICBattery) X(deviceSetLineSense) X(deviceProgDaskor) X(updDevSchedule) X(updTarvelloConfig) \
    X(updNotifyConfig) X(getDevicesCount) X(getDevice) X(getDeviceList) X(getDeviceConfig) \
    X(getDeviceConfigByModel) X(getDetectionConfig) X(getRegressiveCounters) X(getRegressiveCounter) \
    X(devMailConfig) X(devEventApp) X(devDialerConfig) X(devShutdownConfig) X(devSchedule) \
    X(tarvelloConfig) X(notifyConfig) X(getSettingsGeneration)
#define TAV_CHECK_TELVA_ENTRY_POINT(name) TAV_CHECK_ENTRY_POINT(tarvello::telva_entry, name);
