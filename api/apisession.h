#pragma once

#include <string>

#include "bindings/libclient.h"

// What a handle of the public C interface stands for.
namespace tarvello::api {

// One connection of an application to the service: the client library and
// the device id that GetDevice last handed out through this handle, which
// stays valid until the next GetDevice with it or until the handle is freed.
class ApiSession {
public:
    // Reads the service's address from the shutdown agent's section of the
    // client configuration, through the install directory's config.so, loads
    // the install directory's client.so and connects. Throws; whatever was
    // loaded by then is released.
    explicit ApiSession(const std::string& installDirectory);
    ApiSession(const ApiSession&) = delete;
    ApiSession& operator=(const ApiSession&) = delete;

    LibClient& client() { return fClient; }

    // The id at `index` of the service's device list, read now; "" when the
    // index names no device or the list cannot be read. Never throws.
    std::string deviceId(int index) noexcept;

    // Keeps `id` as this handle's device text and returns it.
    const char* keepDeviceText(const std::string& id);

    // Disconnects and unloads the client library. A failing disconnect is
    // ignored: the library and its handle are released when the session is
    // destroyed all the same. Never throws.
    void close() noexcept;

private:
    LibClient fClient;
    std::string fDeviceText;
};

}  // namespace tarvello::api
