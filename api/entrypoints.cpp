// The C interface. Every function catches every exception: a failure reaches
// the caller only as its result and the code in global_last_error.
#include <memory>
#include <string>

#include "api/apisession.h"
#include "api/entrypoints.h"
#include "api/statusrecord.h"
#include "api/tavapi.h"
#include "bindings/notallowed.h"
#include "model/countdown.h"
#include "model/device.h"
#include "model/tavconfig.h"
#include "qel/appguard.h"

int global_last_error = TAVAPI_ERROR_NONE;

namespace {

using tarvello::LibClient;
using tarvello::api::ApiSession;

constexpr const char* VERSION = "8.10.0";
constexpr int SUCCESS = 1;
constexpr int FAILURE = 0;
constexpr int COLOUR_MAX = 255;

// Callers on several threads share the variable; each write is whole.
void setLastError(int code)
{
    __atomic_store_n(&global_last_error, code, __ATOMIC_RELAXED);
}

int failed(int code)
{
    setLastError(code);
    return FAILURE;
}

int succeeded()
{
    setLastError(TAVAPI_ERROR_NONE);
    return SUCCESS;
}

ApiSession* sessionOf(void* handle)
{
    return static_cast<ApiSession*>(handle);
}

// Runs `operation` on the device at `index`: error 1 without a handle or a
// device at that index, 6 when the service refuses it to this program's
// user, 5 when the service does not carry it out.
template <class Operation>
int onDevice(void* handle, int index, Operation operation) noexcept
{
    if (!handle)
        return failed(TAVAPI_ERROR_INVALID_ARGUMENT);
    ApiSession& session = *sessionOf(handle);
    try {
        const std::string id = session.deviceId(index);
        if (id.empty())
            return failed(TAVAPI_ERROR_INVALID_ARGUMENT);
        operation(session.client(), id.c_str());
    } catch (const tarvello::NotAllowed&) {
        return failed(TAVAPI_ERROR_NOT_ALLOWED);
    } catch (...) {
        return failed(TAVAPI_ERROR_SERVICE_FAILED);
    }
    return succeeded();
}

}  // namespace

namespace tarvello::api {

void* startFrom(const std::string& installDirectory) noexcept
{
    try {
        auto session = std::make_unique<ApiSession>(installDirectory);
        setLastError(TAVAPI_ERROR_NONE);
        return session.release();
    } catch (...) {
        setLastError(TAVAPI_ERROR_START_FAILED);
        return nullptr;
    }
}

}  // namespace tarvello::api

void* Start(void)
{
    std::string installDirectory;
    try {
        installDirectory = tarvello::TavConfig::getTarvelloPath();
    } catch (...) {
        setLastError(TAVAPI_ERROR_START_FAILED);
        return nullptr;
    }
    return tarvello::api::startFrom(installDirectory);
}

int Stop(void* handle)
{
    if (!handle)
        return failed(TAVAPI_ERROR_INVALID_ARGUMENT);
    std::unique_ptr<ApiSession> session(sessionOf(handle));
    session->close();
    return succeeded();
}

const char* GetDevice(void* handle, int index)
{
    if (!handle) {
        setLastError(TAVAPI_ERROR_INVALID_ARGUMENT);
        return "";
    }
    ApiSession& session = *sessionOf(handle);
    try {
        const std::string id = session.deviceId(index);
        return id.empty() ? "" : session.keepDeviceText(id);
    } catch (...) {
        // Out of memory for the text: no id to hand out.
        return "";
    }
}

int ManualShutdown(void* handle, int index)
{
    return onDevice(handle, index, [](LibClient& client, const char* id) { client.manualDevShutdown(id); });
}

int CancelCounterShutdown(void* handle, int index)
{
    return onDevice(handle, index, [](LibClient& client, const char* id) { client.cancelDevShutdown(id); });
}

// Negative components pass: they go to the service as they are.
int ChangeColor(void* handle, int red, int green, int blue, int index)
{
    if (!handle || red > COLOUR_MAX || green > COLOUR_MAX || blue > COLOUR_MAX)
        return failed(TAVAPI_ERROR_INVALID_ARGUMENT);
    return onDevice(handle, index, [=](LibClient& client, const char* id) {
        client.changeColorDevice(id, red, green, blue, false);
    });
}

// The service offers no full battery discharge to this interface; nothing
// is asked of it.
int BatteryFullDischarge(void* handle, int index)
{
    if (!handle)
        return failed(TAVAPI_ERROR_INVALID_ARGUMENT);
    const bool named = !sessionOf(handle)->deviceId(index).empty();
    return failed(named ? TAVAPI_ERROR_SERVICE_FAILED : TAVAPI_ERROR_INVALID_ARGUMENT);
}

int GetStatus(void* handle, DeviceStatus* status, int index)
{
    if (!handle || !status)
        return failed(TAVAPI_ERROR_INVALID_ARGUMENT);
    return onDevice(handle, index, [status](LibClient& client, const char* id) {
        const tarvello::Device device = client.device(id);
        const tarvello::Regressive countdown = client.counter(id);
        tarvello::api::fillStatus(*status, device, countdown);
    });
}

const char* GetTarvelloVersion(void)
{
    setLastError(TAVAPI_ERROR_NONE);
    return VERSION;
}

int GetTarvelloLastError(void)
{
    return __atomic_load_n(&global_last_error, __ATOMIC_RELAXED);
}
