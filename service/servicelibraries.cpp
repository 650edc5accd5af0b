#include "service/servicelibraries.h"

#include "qel/appguard.h"

namespace tarvello {

ServiceLibraries::~ServiceLibraries() = default;

void LoadedLibraries::loadConfig(const std::string& file)
{
    if (!fConfig.isLoaded())
        fConfig.load(file);
}

void LoadedLibraries::loadEngine(const std::string& file)
{
    if (!fEngine.isLoaded())
        fEngine.load(file);
}

void LoadedLibraries::unload() noexcept
{
    // The binding's unload stops the engine first and never throws.
    fEngine.unload();
    fConfig.unload();
}

}  // namespace tarvello
