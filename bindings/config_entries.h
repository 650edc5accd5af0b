#pragma once

#include "bindings/configmanager.h"  // the records named below
#include "bindings/libbinding.h"

// Entry points of the configuration library config.so. Handles are opaque to
// the caller; the library fills the record it is given.
namespace tarvello::config_entry {

TAV_ENTRY_POINT(openDevicesConfig, const void*());
TAV_ENTRY_POINT(closeDevicesConfig, void(const void* handle));
TAV_ENTRY_POINT(getDetectionConfig, int(const void* handle, DetectionConfig* config));
TAV_ENTRY_POINT(getDeviceConfig, int(const void* handle, int family, int model, DeviceConfig* config));
TAV_ENTRY_POINT(openTelvaConfig, const void*());
TAV_ENTRY_POINT(closeTelvaConfig, void(const void* handle));
TAV_ENTRY_POINT(getTelvaConfig, int(const void* handle, TelvaConfig* config));
TAV_ENTRY_POINT(openClientConfig, const void*());
TAV_ENTRY_POINT(closeClientConfig, void(const void* handle));
TAV_ENTRY_POINT(getClientConfig, int(const void* handle, ClientConfig* config));

}  // namespace tarvello::config_entry

// Every name of the table, so that an exporting library checks all its
// definitions at once: TAV_CONFIG_ENTRY_POINTS(TAV_CHECK_CONFIG_ENTRY_POINT)
#define TAV_CONFIG_ENTRY_POINTS(X) \
    X(openDevicesConfig) X(closeDevicesConfig) X(getDetectionConfig) X(getDeviceConfig) \
    X(openTelvaConfig) X(closeTelvaConfig) X(getTelvaConfig) X(openClientConfig) \
    X(closeClientConfig) X(getClientConfig)
#define TAV_CHECK_CONFIG_ENTRY_POINT(name) TAV_CHECK_ENTRY_POINT(tarvello::config_entry, name);
