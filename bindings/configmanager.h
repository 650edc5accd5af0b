#pragma once

#include "qel/object.h"

namespace tarvello {

class DetectionConfig;
class DeviceConfig;
class TelvaConfig;
class ClientConfig;

// How every deliverable reads the configuration catalogue: the device
// catalogue (detection settings and catalogue records), the engine
// configuration and the client-program configuration. Each group is used as
// open, one or more gets, close. Every failure is an exception.
class ConfigManagerBase : public qel::Object {
public:
    virtual void openDevicesConfig() = 0;
    virtual void closeDevicesConfig() = 0;
    virtual void getDetectionConfig(DetectionConfig& config) = 0;
    virtual void getDeviceConfig(DeviceConfig& config, int family, int model) = 0;
    virtual void openTelvaConfig() = 0;
    virtual void closeTelvaConfig() = 0;
    virtual void getTelvaConfig(TelvaConfig& config) = 0;
    virtual void openClientConfig() = 0;
    virtual void closeClientConfig() = 0;
    virtual void getClientConfig(ClientConfig& config) = 0;
};

}  // namespace tarvello
