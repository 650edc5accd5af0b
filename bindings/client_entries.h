/*
 * Declares each function that client.so exports, typing each one through TAV_ENTRY_POINT by its
 * signature. It also declares the name list TAV_CLIENT_ENTRY_POINTS, with which an exporting
 * library checks its definitions against these types. A caller gets a handle from openCli and
 * passes it to the other entries. Every entry from getVersion onward is the entry of one row of
 * TAV_CLIENT_OPERATIONS, in the table's order. It takes the handle, a host and a computer address
 * ahead of that row's own parameters, and it passes back through a caller-owned pointer the value
 * the row's operation returns.
 */
#pragma once

#include <cstdint>

#include "bindings/clientoperations.h"
#include "bindings/libbinding.h"

// Entry points of the client library client.so. The handle from openCli is
// opaque to the caller and goes first to every other entry point; a null host
// or computer address names none. Results, lists and maps belong to the
// caller and are filled in place; records to store are read. A negative
// result is a failure; NotAllowed::CODE (bindings/notallowed.h) is the
// service's refusal of a change to a caller who may not make it.
namespace tarvello::client_entry {

// This is the only entry without a handle. The pointer it returns is the handle every other entry,
// closeCli included, takes first.
TAV_ENTRY_POINT(openCli, void*());
// It returns void, so closing a handle has no result through which to report a failure.
TAV_ENTRY_POINT(closeCli, void(const void* handle));
// The address is a text naming the service to connect to.
TAV_ENTRY_POINT(connectCli, int(const void* handle, const char* address));
// A null host names no particular connection.
TAV_ENTRY_POINT(disconnectCli, int(const void* handle, const char* host));
// Above zero: connected.
TAV_ENTRY_POINT(isConnected, int(const void* handle, const char* host));
// The number of hosts listed.
TAV_ENTRY_POINT(getHostCount, int64_t(const void* handle, std::vector<std::string>* hosts));
// The logger is passed back through the pointer the caller gives.
TAV_ENTRY_POINT(getLogger, int(const void* handle, const char* name, qel::Logger** logger));
// It fills the caller's map, keyed by computer address.
TAV_ENTRY_POINT(getComputerList, int(const void* handle, const char* host, ComputerMap* computers));

// The version comes back as a Computer record, which is the table's only SERVICE_QUERY row.
TAV_ENTRY_POINT(getVersion, int(const void* handle, const char* host, const char* computer, Computer* version));
// The number of device ids listed.
TAV_ENTRY_POINT(getDeviceCount, int64_t(const void* handle, const char* host, const char* computer, DeviceIdList* ids));
TAV_ENTRY_POINT(getDeviceList, int(const void* handle, const char* host, const char* computer, DeviceMap* devices));
TAV_ENTRY_POINT(getDevice, int(const void* handle, const char* host, const char* computer, const char* id, Device* device));
TAV_ENTRY_POINT(deleteDevice, int(const void* handle, const char* host, const char* computer, const char* id));
TAV_ENTRY_POINT(getDeviceConfig,
                int(const void* handle, const char* host, const char* computer, const char* id, DeviceConfig* config));
// This looks up the catalogue record by family and model rather than by device id. It is the
// ENGINE_OVERLOAD row of config.
TAV_ENTRY_POINT(getDeviceConfigByModel, int(const void* handle, const char* host, const char* computer, int family,
                                            int model, DeviceConfig* config));
// This is an ENGINE_LISTING row: adapted to the engine interface, a failure here answers with an
// empty map.
TAV_ENTRY_POINT(getRegressiveCounterList,
                int(const void* handle, const char* host, const char* computer, RegressiveMap* counters));
TAV_ENTRY_POINT(getRegressiveCounter,
                int(const void* handle, const char* host, const char* computer, const char* id, Regressive* counter));
// Both texts are read and stored for the device named by id.
TAV_ENTRY_POINT(changeUserDevice, int(const void* handle, const char* host, const char* computer, const char* id,
                                      const char* userName, const char* userProd));
// The caller gives the colour as three separate ints, red, green and blue, plus a random flag.
TAV_ENTRY_POINT(changeColorDevice, int(const void* handle, const char* host, const char* computer, const char* id,
                                       int red, int green, int blue, bool random));
TAV_ENTRY_POINT(clearEventsDevice, int(const void* handle, const char* host, const char* computer, const char* id));
// The four log entries share a signature and each fills the caller's list. They differ only in
// which log of the device they read.
TAV_ENTRY_POINT(deviceLog,
                int(const void* handle, const char* host, const char* computer, const char* id, LogEntryList* rows));
TAV_ENTRY_POINT(deviceLogHour,
                int(const void* handle, const char* host, const char* computer, const char* id, LogEntryList* rows));
TAV_ENTRY_POINT(deviceLogDay,
                int(const void* handle, const char* host, const char* computer, const char* id, LogEntryList* rows));
TAV_ENTRY_POINT(deviceLogMonth,
                int(const void* handle, const char* host, const char* computer, const char* id, LogEntryList* rows));
// The get form fills cfg, while the upd form that follows reads the same record type to store it.
TAV_ENTRY_POINT(devMailConfig,
                int(const void* handle, const char* host, const char* computer, const char* id, DeviceMailCfg* cfg));
TAV_ENTRY_POINT(updDevMailConfig,
                int(const void* handle, const char* host, const char* computer, const char* id, DeviceMailCfg* cfg));
// Like cancelDevMailTest, this is a CLIENT_COMMAND row, a command the client adds to the engine's.
TAV_ENTRY_POINT(manualDevMailTest, int(const void* handle, const char* host, const char* computer, const char* id));
TAV_ENTRY_POINT(cancelDevMailTest, int(const void* handle, const char* host, const char* computer, const char* id));
TAV_ENTRY_POINT(devEventApp,
                int(const void* handle, const char* host, const char* computer, const char* id, DeviceEventApp* cfg));
TAV_ENTRY_POINT(updDevEventApp,
                int(const void* handle, const char* host, const char* computer, const char* id, DeviceEventApp* cfg));
TAV_ENTRY_POINT(devDialerConfig,
                int(const void* handle, const char* host, const char* computer, const char* id, DeviceDialCfg* cfg));
TAV_ENTRY_POINT(updDevDialerConfig,
                int(const void* handle, const char* host, const char* computer, const char* id, DeviceDialCfg* cfg));
TAV_ENTRY_POINT(devShutdownConfig,
                int(const void* handle, const char* host, const char* computer, const char* id, DeviceShutCfg* cfg));
TAV_ENTRY_POINT(updDevShutdownConfig,
                int(const void* handle, const char* host, const char* computer, const char* id, DeviceShutCfg* cfg));
TAV_ENTRY_POINT(manualDevShutdown, int(const void* handle, const char* host, const char* computer, const char* id));
// It takes only the device id, like manualDevShutdown, and carries no delay or flag.
TAV_ENTRY_POINT(cancelDevShutdown, int(const void* handle, const char* host, const char* computer, const char* id));
TAV_ENTRY_POINT(manualDevDischarge,
                int(const void* handle, const char* host, const char* computer, const char* id, int mode));
TAV_ENTRY_POINT(deviceSetICBattery,
                int(const void* handle, const char* host, const char* computer, const char* id, int level));
TAV_ENTRY_POINT(deviceSetLineSense,
                int(const void* handle, const char* host, const char* computer, const char* id, int level));
// The counter is a long, unlike the int status and restart.
TAV_ENTRY_POINT(deviceProgDaskor, int(const void* handle, const char* host, const char* computer, const char* id,
                                      int status, int restart, long counter));
TAV_ENTRY_POINT(devSchedule,
                int(const void* handle, const char* host, const char* computer, const char* id, DeviceSchedule* cfg));
TAV_ENTRY_POINT(updDevSchedule,
                int(const void* handle, const char* host, const char* computer, const char* id, DeviceSchedule* cfg));
// This and the three config entries after it take no device id, since the record belongs to the
// computer, not to a device.
TAV_ENTRY_POINT(tarvelloConfig, int(const void* handle, const char* host, const char* computer, TavConfig* cfg));
TAV_ENTRY_POINT(updTarvelloConfig, int(const void* handle, const char* host, const char* computer, TavConfig* cfg));
TAV_ENTRY_POINT(notifyConfig, int(const void* handle, const char* host, const char* computer, NotifyConfig* cfg));
TAV_ENTRY_POINT(updNotifyConfig, int(const void* handle, const char* host, const char* computer, NotifyConfig* cfg));

}  // namespace tarvello::client_entry

// Every name of the table, so that an exporting library checks all its
// definitions at once: TAV_CLIENT_ENTRY_POINTS(TAV_CHECK_CLIENT_ENTRY_POINT)
#define TAV_CLIENT_ENTRY_POINTS(X) \
    X(openCli) X(closeCli) X(connectCli) X(disconnectCli) X(isConnected) X(getHostCount) X(getLogger) \
    X(getComputerList) X(getVersion) X(getDeviceCount) X(getDeviceList) X(getDevice) X(deleteDevice) \
    X(getDeviceConfig) X(getDeviceConfigByModel) X(getRegressiveCounterList) X(getRegressiveCounter) \
    X(changeUserDevice) X(changeColorDevice) X(clearEventsDevice) X(deviceLog) X(deviceLogHour) \
    X(deviceLogDay) X(deviceLogMonth) X(devMailConfig) X(updDevMailConfig) X(manualDevMailTest) \
    X(cancelDevMailTest) X(devEventApp) X(updDevEventApp) X(devDialerConfig) X(updDevDialerConfig) \
    X(devShutdownConfig) X(updDevShutdownConfig) X(manualDevShutdown) X(cancelDevShutdown) \
    X(manualDevDischarge) X(deviceSetICBattery) X(deviceSetLineSense) X(deviceProgDaskor) X(devSchedule) \
    X(updDevSchedule) X(tarvelloConfig) X(updTarvelloConfig) X(notifyConfig) X(updNotifyConfig)
// The trailing semicolon lets the X list expand into one complete statement per name.
#define TAV_CHECK_CLIENT_ENTRY_POINT(name) TAV_CHECK_ENTRY_POINT(tarvello::client_entry, name);
