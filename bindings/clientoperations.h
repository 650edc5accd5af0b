#pragma once

#include <map>
#include <string>
#include <vector>

namespace qel {
class Logger;
}

namespace tarvello {

class Computer;
class Device;
class DeviceConfig;
class DeviceDialCfg;
class DeviceEventApp;
class DeviceMailCfg;
class DeviceSchedule;
class DeviceShutCfg;
class LogEntry;
class NotifyConfig;
class Regressive;
class TavConfig;

// Results of the listing operations, keyed by device id or computer address.
using DeviceIdList = std::vector<std::string>;
using DeviceMap = std::map<std::string, Device>;
using RegressiveMap = std::map<std::string, Regressive>;
using ComputerMap = std::map<std::string, Computer>;
using LogEntryList = std::vector<LogEntry>;

}  // namespace tarvello

#define TAV_CAT(a, b) TAV_CAT_I(a, b)
#define TAV_CAT_I(a, b) a##b
#define TAV_UNPAREN(...) __VA_ARGS__

// A parenthesised parameter or argument list with more put in front:
// TAV_PREPEND((const char* host), (int a)) is (const char* host, int a).
#define TAV_PREPEND(front, list) (TAV_UNPAREN front TAV_PREPEND_COMMA list)
#define TAV_PREPEND_COMMA(...) __VA_OPT__(, ) __VA_ARGS__

// The operations a client carries to a service, in the slot order of every
// interface built from this table. A row is
//   X(kind, result, name, (parameters), (arguments), entry)
// with the operation's own parameters (a host and a computer address come in
// front of them in the longer forms), the arguments that pass them on, and the
// entry point of the client library that carries the operation. Kinds:
//   ENGINE           the engine interface has an operation of that name
//   ENGINE_OVERLOAD  as ENGINE, another overload of the name in the row above
//   ENGINE_LISTING   as ENGINE; adapted to the engine interface, it answers
//                    empty rather than fail
//   SERVICE_QUERY    a question for the service only
//   CLIENT_COMMAND   a command the client adds to the engine's
#define TAV_CLIENT_OPERATIONS(X)                                                                                    \
    X(SERVICE_QUERY, Computer, version, (), (), getVersion)                                                         \
    X(ENGINE_LISTING, DeviceIdList, countDevices, (), (), getDeviceCount)                                           \
    X(ENGINE_LISTING, DeviceMap, devices, (), (), getDeviceList)                                                    \
    X(ENGINE, Device, device, (const char* id), (id), getDevice)                                                    \
    X(ENGINE, void, deleteDevice, (const char* id), (id), deleteDevice)                                             \
    X(ENGINE, DeviceConfig, config, (const char* id), (id), getDeviceConfig)                                        \
    X(ENGINE_OVERLOAD, DeviceConfig, config, (int family, int model), (family, model), getDeviceConfigByModel)      \
    X(ENGINE_LISTING, RegressiveMap, counters, (), (), getRegressiveCounterList)                                    \
    X(ENGINE, Regressive, counter, (const char* id), (id), getRegressiveCounter)                                    \
    X(ENGINE, void, changeUserDevice, (const char* id, const char* userName, const char* userProd),                 \
      (id, userName, userProd), changeUserDevice)                                                                   \
    X(ENGINE, void, changeColorDevice, (const char* id, int red, int green, int blue, bool random),                 \
      (id, red, green, blue, random), changeColorDevice)                                                            \
    X(ENGINE, void, clearEventsDevice, (const char* id), (id), clearEventsDevice)                                   \
    X(ENGINE, LogEntryList, deviceLog, (const char* id), (id), deviceLog)                                           \
    X(ENGINE, LogEntryList, deviceLogHour, (const char* id), (id), deviceLogHour)                                   \
    X(ENGINE, LogEntryList, deviceLogDay, (const char* id), (id), deviceLogDay)                                     \
    X(ENGINE, LogEntryList, deviceLogMonth, (const char* id), (id), deviceLogMonth)                                 \
    X(ENGINE, DeviceMailCfg, devMailConfig, (const char* id), (id), devMailConfig)                                  \
    X(ENGINE, void, updDevMailConfig, (const char* id, DeviceMailCfg* cfg), (id, cfg), updDevMailConfig)            \
    X(CLIENT_COMMAND, void, manualDevMailTest, (const char* id), (id), manualDevMailTest)                           \
    X(CLIENT_COMMAND, void, cancelDevMailTest, (const char* id), (id), cancelDevMailTest)                           \
    X(ENGINE, DeviceEventApp, devEventApp, (const char* id), (id), devEventApp)                                     \
    X(ENGINE, void, updDevEventApp, (const char* id, DeviceEventApp* cfg), (id, cfg), updDevEventApp)               \
    X(ENGINE, DeviceDialCfg, devDialerConfig, (const char* id), (id), devDialerConfig)                              \
    X(ENGINE, void, updDevDialerConfig, (const char* id, DeviceDialCfg* cfg), (id, cfg), updDevDialerConfig)        \
    X(ENGINE, DeviceShutCfg, devShutdownConfig, (const char* id), (id), devShutdownConfig)                          \
    X(ENGINE, void, updDevShutdownConfig, (const char* id, DeviceShutCfg* cfg), (id, cfg), updDevShutdownConfig)    \
    X(ENGINE, void, manualDevShutdown, (const char* id), (id), manualDevShutdown)                                   \
    X(ENGINE, void, cancelDevShutdown, (const char* id), (id), cancelDevShutdown)                                   \
    X(ENGINE, void, manualDevDischarge, (const char* id, int mode), (id, mode), manualDevDischarge)                 \
    X(ENGINE, void, deviceSetICBattery, (const char* id, int level), (id, level), deviceSetICBattery)               \
    X(ENGINE, void, deviceSetLineSense, (const char* id, int level), (id, level), deviceSetLineSense)               \
    X(ENGINE, void, deviceProgDaskor, (const char* id, int status, int restart, long counter),                      \
      (id, status, restart, counter), deviceProgDaskor)                                                             \
    X(ENGINE, DeviceSchedule, devSchedule, (const char* id), (id), devSchedule)                                     \
    X(ENGINE, void, updDevSchedule, (const char* id, DeviceSchedule* cfg), (id, cfg), updDevSchedule)               \
    X(ENGINE, TavConfig, tarvelloConfig, (), (), tarvelloConfig)                                                    \
    X(ENGINE, void, updTarvelloConfig, (TavConfig * cfg), (cfg), updTarvelloConfig)                                 \
    X(ENGINE, NotifyConfig, notifyConfig, (), (), notifyConfig)                                                     \
    X(ENGINE, void, updNotifyConfig, (NotifyConfig * cfg), (cfg), updNotifyConfig)
