#pragma once

#include <string>

#include "bindings/configmanager.h"
#include "qel/libloader.h"

namespace tarvello {

// The configuration catalogue read through config.so, loaded by name. The
// three handles belong to the library: each is passed only to its own group's
// entry points and released only through its close entry point.
class LibConfig : public ConfigManagerBase {
public:
    LibConfig();
    LibConfig(const LibConfig&) = delete;
    LibConfig& operator=(const LibConfig&) = delete;
    ~LibConfig() override;

    void openDevicesConfig() override;
    void closeDevicesConfig() override;
    void getDetectionConfig(DetectionConfig& config) override;
    void getDeviceConfig(DeviceConfig& config, int family, int model) override;
    void openTelvaConfig() override;
    void closeTelvaConfig() override;
    void getTelvaConfig(TelvaConfig& config) override;
    void openClientConfig() override;
    void closeClientConfig() override;
    void getClientConfig(ClientConfig& config) override;

    // Loading a binding that is loaded already releases it fully first, so no
    // handle outlives the library that made it.
    virtual void load(const char* name);
    virtual void load(const std::string& name);
    // Closes the open groups, then unloads; never throws.
    virtual void unload();
    virtual bool isLoaded() const;

private:
    qel::LibLoader fLoader;
    const void* fDevicesHandle = nullptr;
    const void* fTelvaHandle = nullptr;
    const void* fClientHandle = nullptr;
};

}  // namespace tarvello
