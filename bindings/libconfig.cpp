#include "bindings/libconfig.h"

#include "bindings/config_entries.h"
#include "model/clientconfig.h"
#include "model/detectionconfig.h"
#include "model/deviceconfig.h"
#include "model/telvaconfig.h"
#include "qel/appguard.h"
#include "qel/exception.h"

namespace tarvello {

namespace {

constexpr const char* kLibraryWord = "libconfig";

// Opens one group: the handle is stored also when null, which is a failure.
template <class OpenEntry>
void openGroup(const qel::LibLoader& loader, const void*& handle, const char* failure)
{
    binding::requireReady(loader.isLoaded(), kLibraryWord);
    handle = binding::call<OpenEntry>(loader);
    if (!handle)
        throw qel::SystemException(failure);
}

// The library fills a record of its own, of which the caller's takes a copy
// made here: list elements the library constructs carry its virtual tables and
// die with it. A failed read leaves the caller's record as it was.
template <class GetEntry, class Record, class... Args>
void getFromGroup(const qel::LibLoader& loader, const void* handle, const char* failure, Record& config,
                  Args... args)
{
    binding::requireOpen(loader, handle, kLibraryWord);
    Record filled;
    if (binding::call<GetEntry>(loader, handle, args..., &filled) < 0)
        throw qel::SystemException(failure);
    config = filled;
}

}  // namespace

LibConfig::LibConfig() = default;

LibConfig::~LibConfig()
{
    unload();
}

void LibConfig::openDevicesConfig()
{
    openGroup<config_entry::openDevicesConfig>(fLoader, fDevicesHandle, "Error opening devices config.");
}

void LibConfig::closeDevicesConfig()
{
    binding::closeIfOpen<config_entry::closeDevicesConfig>(fLoader, fDevicesHandle);
}

void LibConfig::getDetectionConfig(DetectionConfig& config)
{
    getFromGroup<config_entry::getDetectionConfig>(fLoader, fDevicesHandle, "Error getting detection config.", config);
}

void LibConfig::getDeviceConfig(DeviceConfig& config, int family, int model)
{
    getFromGroup<config_entry::getDeviceConfig>(fLoader, fDevicesHandle, "Error getting device config.", config,
                                                family, model);
}

void LibConfig::openTelvaConfig()
{
    openGroup<config_entry::openTelvaConfig>(fLoader, fTelvaHandle, "Error opening telva config.");
}

void LibConfig::closeTelvaConfig()
{
    binding::closeIfOpen<config_entry::closeTelvaConfig>(fLoader, fTelvaHandle);
}

void LibConfig::getTelvaConfig(TelvaConfig& config)
{
    getFromGroup<config_entry::getTelvaConfig>(fLoader, fTelvaHandle, "Error getting telva config.", config);
}

void LibConfig::openClientConfig()
{
    openGroup<config_entry::openClientConfig>(fLoader, fClientHandle, "Error opening client config.");
}

void LibConfig::closeClientConfig()
{
    binding::closeIfOpen<config_entry::closeClientConfig>(fLoader, fClientHandle);
}

void LibConfig::getClientConfig(ClientConfig& config)
{
    getFromGroup<config_entry::getClientConfig>(fLoader, fClientHandle, "Error getting client config.", config);
}

void LibConfig::load(const char* name)
{
    const std::string fileName = binding::libraryFileName(name);
    if (isLoaded()) {
        unload();
        // Whatever a failed release left open belonged to the old library.
        fDevicesHandle = fTelvaHandle = fClientHandle = nullptr;
    }
    fLoader.load(fileName);
}

void LibConfig::load(const std::string& name)
{
    load(name.c_str());
}

void LibConfig::unload()
{
    binding::releaseQuietly({[this] { closeDevicesConfig(); },
                             [this] { closeTelvaConfig(); },
                             [this] { closeClientConfig(); },
                             [this] { fLoader.unload(); }});
}

bool LibConfig::isLoaded() const
{
    return fLoader.isLoaded();
}

}  // namespace tarvello
