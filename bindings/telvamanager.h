#pragma once

#include <map>
#include <string>
#include <vector>

#include "qel/object.h"

namespace qel {
class Logger;
}  // namespace qel

namespace tarvello {

class Device;
class DeviceConfig;
class DetectionConfig;
class Regressive;
class LogEntry;
class DeviceMailCfg;
class DeviceEventApp;
class DeviceDialCfg;
class DeviceShutCfg;
class DeviceSchedule;
class TavConfig;
class NotifyConfig;

// The device engine's operations: the engine itself, the binding that reaches
// it inside its library, and the one that reaches it over a client implement
// them. A device id is the engine's 10-character text. Results returned by
// value belong to the caller; records handed in stay the caller's. Failures
// are exceptions. Commands and stores may take effect on a later engine cycle.
// The operations are virtual in this order, which is part of the binary
// interface.
class TelvaManagerBase : public qel::Object {
public:
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
    // Null when the engine has no logger to give.
    virtual qel::Logger* logger(const char* name) = 0;
    virtual std::vector<std::string> countDevices() = 0;
    virtual std::map<std::string, Device> devices() = 0;
    virtual Device device(const char* id) = 0;
    virtual void deleteDevice(const char* id) = 0;
    // The catalogue record of a tracked device, or of a family and model.
    virtual DeviceConfig config(const char* id) = 0;
    virtual DeviceConfig config(int family, int model) = 0;
    virtual DetectionConfig detectionConfig() = 0;
    // The deciding countdown of every tracked device, or of one.
    virtual std::map<std::string, Regressive> counters() = 0;
    virtual Regressive counter(const char* id) = 0;
    virtual void changeUserDevice(const char* id, const char* userName, const char* userProd) = 0;
    virtual void changeColorDevice(const char* id, int red, int green, int blue, bool random) = 0;
    virtual void clearEventsDevice(const char* id) = 0;
    // Event log, then short-term, daily and monthly history.
    virtual std::vector<LogEntry> deviceLog(const char* id) = 0;
    virtual std::vector<LogEntry> deviceLogHour(const char* id) = 0;
    virtual std::vector<LogEntry> deviceLogDay(const char* id) = 0;
    virtual std::vector<LogEntry> deviceLogMonth(const char* id) = 0;
    virtual DeviceMailCfg devMailConfig(const char* id) = 0;
    virtual void updDevMailConfig(const char* id, DeviceMailCfg* cfg) = 0;
    virtual DeviceEventApp devEventApp(const char* id) = 0;
    virtual void updDevEventApp(const char* id, DeviceEventApp* cfg) = 0;
    virtual DeviceDialCfg devDialerConfig(const char* id) = 0;
    virtual void updDevDialerConfig(const char* id, DeviceDialCfg* cfg) = 0;
    virtual DeviceShutCfg devShutdownConfig(const char* id) = 0;
    virtual void updDevShutdownConfig(const char* id, DeviceShutCfg* cfg) = 0;
    // The engine and LibTelva throw ZeroHeld (bindings/zeroheld.h) while
    // the zero of another countdown is held.
    virtual void manualDevShutdown(const char* id) = 0;
    // The engine and LibTelva throw CancelTooLate (bindings/canceltoolate.h)
    // when the shutdown stands all the same.
    virtual void cancelDevShutdown(const char* id) = 0;
    virtual void manualDevDischarge(const char* id, int mode) = 0;
    virtual void deviceSetICBattery(const char* id, int level) = 0;
    virtual void deviceSetLineSense(const char* id, int level) = 0;
    virtual void deviceProgDaskor(const char* id, int status, int restart, long counter) = 0;
    virtual DeviceSchedule devSchedule(const char* id) = 0;
    virtual void updDevSchedule(const char* id, DeviceSchedule* cfg) = 0;
    virtual TavConfig tarvelloConfig() = 0;
    virtual void updTarvelloConfig(TavConfig* cfg) = 0;
    virtual NotifyConfig notifyConfig() = 0;
    virtual void updNotifyConfig(NotifyConfig* cfg) = 0;
};

}  // namespace tarvello
