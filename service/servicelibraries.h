#pragma once

#include <cstdint>
#include <string>

#include "bindings/configmanager.h"
#include "bindings/libconfig.h"
#include "bindings/libtelva.h"
#include "bindings/telvamanager.h"

namespace tarvello {

// The two libraries the service runs on: the configuration catalogue and the
// device engine. The service loads them by file name and reaches them only
// through their manager interfaces; tests hand it libraries of their own.
class ServiceLibraries {
public:
    virtual ~ServiceLibraries();

    virtual ConfigManagerBase& config() = 0;
    // Until the engine is loaded its reads and commands fail with
    // "Library libtelva not loaded.".
    virtual TelvaManagerBase& engine() = 0;
    // Each loads its library from the file unless it is loaded already.
    virtual void loadConfig(const std::string& file) = 0;
    virtual void loadEngine(const std::string& file) = 0;
    // Changes each time the engine replaces the settings it holds with those
    // stored in telva.db; fails as the engine's reads do.
    virtual int64_t settingsGeneration() = 0;
    // Stops and unloads the engine, then unloads the configuration library.
    virtual void unload() noexcept = 0;
};

// config.so and telva.so through their bindings.
class LoadedLibraries : public ServiceLibraries {
public:
    ConfigManagerBase& config() override { return fConfig; }
    TelvaManagerBase& engine() override { return fEngine; }
    void loadConfig(const std::string& file) override;
    void loadEngine(const std::string& file) override;
    int64_t settingsGeneration() override { return fEngine.settingsGeneration(); }
    void unload() noexcept override;

private:
    LibConfig fConfig;
    LibTelva fEngine;
};

}  // namespace tarvello
