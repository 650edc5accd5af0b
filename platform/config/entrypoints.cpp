// The ten entry points of config.so. Each handle is an object of this library
// that only its own close entry point releases; every entry point catches
// everything and reports failure by its result (null or negative).
#include <new>

#include "bindings/config_entries.h"
#include "platform/config/configfiles.h"
#include "platform/config/configlog.h"
#include "qel/appguard.h"
#include "qel/exception.h"
#include "qel/logger.h"

// C linkage and default visibility let the loader find each entry point by its plain name.
#define TAV_EXPORT extern "C" __attribute__((visibility("default")))

using tarvello::configlib::Catalogue;
using tarvello::configlib::ConfigFiles;
using tarvello::configlib::UnreadableFile;
using tarvello::configlib::configLog;
using tarvello::configlib::libraryDirectory;

namespace {

void report(const char* entry, const std::string& reason)
{
    configLog().error(std::string(entry) + ": " + reason);
}

// Runs `body`, turning any failure into `failed` with a log line.
template <class Result, class Body>
Result guarded(const char* entry, Result failed, Body body) noexcept
{
    // An UnreadableFile whose refusal was already logged (told) adds no line, so a refusal appears
    // once while it lasts; other exceptions are always logged.
    try {
        return body();
    } catch (const UnreadableFile& e) {
        if (!e.told)
            report(entry, e.reason);
    } catch (const qel::Exception& e) {
        report(entry, e.getMessage());
    } catch (const std::exception& e) {
        report(entry, e.what());
    } catch (...) {
        report(entry, "unknown failure");
    }
    // Reached only after a catch, so every failure yields `failed`: nullptr for the open entry
    // points, -1 for the getters.
    return failed;
}

struct DevicesHandle {
    Catalogue catalogue;
};

struct FilesHandle {
    // Each get reads the files again through this object, so a get after a file changes sees the
    // new content.
    ConfigFiles files{libraryDirectory()};
};

template <class Handle>
const Handle* handleOf(const void* handle)
{
    // The handle must come from the open entry point of the same kind, since the cast checks
    // nothing.
    return static_cast<const Handle*>(handle);
}

template <class Handle>
void closeHandle(const void* handle) noexcept
{
    // Deleting null does nothing, so closing the null result of a failed open is harmless.
    delete handleOf<Handle>(handle);
}

const void* openFiles(const char* entry) noexcept
{
    return guarded<const void*>(entry, nullptr, [] { return new FilesHandle; });
}

}  // namespace

TAV_EXPORT const void* openDevicesConfig()
{
    return guarded<const void*>("openDevicesConfig", nullptr, [] {
        // The catalogue is read once, here, and later gets return this copy until close, even if
        // devices.json changes.
        return new DevicesHandle{ConfigFiles(libraryDirectory()).readCatalogue()};
    });
}

TAV_EXPORT void closeDevicesConfig(const void* handle)
{
    closeHandle<DevicesHandle>(handle);
}

TAV_EXPORT int getDetectionConfig(const void* handle, tarvello::DetectionConfig* config)
{
    return guarded("getDetectionConfig", -1, [&] {
        // A null handle or output gives -1 with no log line, as nothing is thrown.
        if (!handle || !config)
            return -1;
        *config = handleOf<DevicesHandle>(handle)->catalogue.detection;
        return 1;
    });
}

// A family and model missing from the catalogue is a failure.
TAV_EXPORT int getDeviceConfig(const void* handle, int family, int model, tarvello::DeviceConfig* config)
{
    return guarded("getDeviceConfig", -1, [&] {
        if (!handle || !config)
            return -1;
        // The first record matching both family and model wins; a later duplicate pair is never
        // returned.
        for (const tarvello::DeviceConfig& device : handleOf<DevicesHandle>(handle)->catalogue.devices) {
            if (device.family == family && device.model == model) {
                *config = device;
                return 1;
            }
        }
        // A pair not in the catalogue gives -1 with no log line.
        return -1;
    });
}

TAV_EXPORT const void* openTelvaConfig()
{
    return openFiles("openTelvaConfig");
}

TAV_EXPORT void closeTelvaConfig(const void* handle)
{
    closeHandle<FilesHandle>(handle);
}

TAV_EXPORT int getTelvaConfig(const void* handle, tarvello::TelvaConfig* config)
{
    return guarded("getTelvaConfig", -1, [&] {
        if (!handle || !config)
            return -1;
        // Any read failure throws out of readTelvaConfig, and guarded turns it into -1.
        handleOf<FilesHandle>(handle)->files.readTelvaConfig(*config);
        return 1;
    });
}

TAV_EXPORT const void* openClientConfig()
{
    return openFiles("openClientConfig");
}

TAV_EXPORT void closeClientConfig(const void* handle)
{
    closeHandle<FilesHandle>(handle);
}

TAV_EXPORT int getClientConfig(const void* handle, tarvello::ClientConfig* config)
{
    return guarded("getClientConfig", -1, [&] {
        if (!handle || !config)
            return -1;
        handleOf<FilesHandle>(handle)->files.readClientConfig(*config);
        return 1;
    });
}

// TAV_CHECK_CONFIG_ENTRY_POINT is applied to each entry point listed by TAV_CONFIG_ENTRY_POINTS.
TAV_CONFIG_ENTRY_POINTS(TAV_CHECK_CONFIG_ENTRY_POINT)
