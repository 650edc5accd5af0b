/*
 * Holds LibLoader's platform-independent part: its state is fHandle and fLibName, set by the Unix
 * load, cleared by unload, and isLoaded tests the handle.
 */
#include "qel/libloader.h"

#include "qel/appguard.h"

namespace qel {

LibLoader::LibLoader() = default;

LibLoader::~LibLoader()
{
    unload();
}

std::string LibLoader::toString() const
{
    return "Lib: <" + (isLoaded() ? fLibName : std::string("unloaded")) + ">";
}

void LibLoader::load(const std::string& path)
{
    load(path.c_str());
}

bool LibLoader::isLoaded() const
{
    return fHandle != nullptr;
}

std::string LibLoader::getLibName() const
{
    return fLibName;
}

void* LibLoader::getHandle() const
{
    return fHandle;
}

}  // namespace qel
