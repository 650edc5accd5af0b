#include "api/apisession.h"

#include "bindings/libconfig.h"
#include "model/clientconfig.h"
#include "model/telvaconfig.h"
#include "qel/appguard.h"

namespace tarvello::api {

namespace {

// The shutdown agent's section: the public interface reaches the service
// where the agent does.
Url serviceAddress(const std::string& installDirectory)
{
    LibConfig config;
    config.load(installDirectory + "config.so");
    config.openClientConfig();
    ClientConfig clients;
    config.getClientConfig(clients);
    config.closeClientConfig();
    config.unload();
    Url address;
    address.ssl = false;
    address.host = clients.haltSvc.webHost;
    address.port = clients.haltSvc.webPort;
    return address;
}

}  // namespace

ApiSession::ApiSession(const std::string& installDirectory)
{
    const Url address = serviceAddress(installDirectory);
    fClient.load(installDirectory + "client.so");
    fClient.connect(address);
}

std::string ApiSession::deviceId(int index) noexcept
{
    try {
        const DeviceIdList ids = fClient.countDevices();
        if (index < 0 || static_cast<size_t>(index) >= ids.size())
            return {};
        return ids[static_cast<size_t>(index)];
    } catch (...) {
        // A list that cannot be read names no device.
        return {};
    }
}

const char* ApiSession::keepDeviceText(const std::string& id)
{
    fDeviceText = id;
    return fDeviceText.c_str();
}

void ApiSession::close() noexcept
{
    try {
        fClient.disconnect();
    } catch (...) {
        // Nothing for the caller to do: the handle goes either way.
    }
    fClient.unload();
}

}  // namespace tarvello::api
