#pragma once

#include <map>
#include <string>
#include <vector>

#include "model/detectionconfig.h"
#include "model/device.h"
#include "model/deviceconfig.h"
#include "qel/object.h"

namespace qel {
class Logger;
}  // namespace qel

namespace tarvello {

// What the engine asks of the UPS driver: the devices it finds, their
// catalogue records, and the commands a UPS takes. A device id is the
// driver's 10-character text. Records come back by value and belong to the
// caller. Commands report failure by exception. The virtual operations keep
// this order, which is part of the binary interface; each std::string form
// passes the text on to the const char* form before it.
class DeviceManagerBase : public qel::Object {
public:
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
    // Null when the driver has no logger to give.
    virtual qel::Logger* logger(const char* name) = 0;
    virtual qel::Logger* logger(const std::string& name);
    virtual std::vector<std::string> countDevices() = 0;
    virtual std::map<std::string, Device> devices() = 0;
    virtual Device device(const char* id) = 0;
    virtual Device device(const std::string& id);
    virtual DeviceConfig config(const char* id) = 0;
    virtual DeviceConfig config(const std::string& id);
    virtual DeviceConfig config(int family, int model) = 0;
    virtual DetectionConfig detectionConfig() = 0;
    virtual void shutdown(const char* id, unsigned int delay, bool flag, unsigned int standBy) = 0;
    virtual void shutdown(const std::string& id, unsigned int delay, bool flag, unsigned int standBy);
    virtual void changeColor(const char* id, int red, int green, int blue, bool random) = 0;
    virtual void changeColor(const std::string& id, int red, int green, int blue, bool random);
    virtual void progNightOff(const char* id, long delay) = 0;
    virtual void progNightOff(const std::string& id, long delay);
    virtual void progWakeUp(const char* id, long seconds, bool flag) = 0;
    virtual void progWakeUp(const std::string& id, long seconds, bool flag);
    virtual void dischargeFullBattery(const char* id, int mode) = 0;
    virtual void dischargeFullBattery(const std::string& id, int mode);
    virtual void changeAutonomy(const char* id, bool flag) = 0;
    virtual void changeAutonomy(const std::string& id, bool flag);
    virtual void progDaskor(const char* id, int status, long counter) = 0;
    virtual void progDaskor(const std::string& id, int status, long counter);
};

}  // namespace tarvello
