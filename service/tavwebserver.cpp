/*
 * Adapts the REST routes to the service. Each override of WebServer hands its arguments to the
 * TavService given at construction, host and id unchanged, and returns its answer as it comes. The
 * server keeps no state beyond that pointer. So every rule lives in the service: which host a
 * write takes effect for, which lock guards the data, and when a change shows in a read.
 */
#include "service/tavwebserver.h"

#include "qel/appguard.h"
#include "service/tavservice.h"

namespace tarvello {

// Only keeps the pointer. The service is first called through primeCache(), when the server is
// about to accept.
TavWebServer::TavWebServer(TavService* service) : fService(service) {}

// The handlers call the service until the server has stopped.
TavWebServer::~TavWebServer()
{
    // Stopping in the destructor means no handler thread is still running into fService once this
    // object is gone.
    stop();
}

void TavWebServer::primeCache()
{
    // Runs before the port accepts. The first answer therefore already finds the service running,
    // this computer listed and the engine's devices in the data cache.
    fService->beginServing();
}

void TavWebServer::delDevice(const char* host, const char* id)
{
    // The host is passed on as the request named it. The service acts only for
    // WebServer::LOCAL_HOST; for any other host it succeeds without effect.
    fService->delDevice(host, id);
}

void TavWebServer::putDeviceUser(const char* host, const char* id, const char* userName, const char* userProd)
{
    fService->putDeviceUser(host, id, userName, userProd);
}

void TavWebServer::putDeviceShutdown(const char* host, const char* id)
{
    // The engine's next cycle starts the countdown, so the answer to this request does not show it
    // yet. The refresh after that cycle does.
    fService->putDeviceShutdown(host, id);
}

void TavWebServer::delDeviceShutdown(const char* host, const char* id)
{
    fService->delDeviceShutdown(host, id);
}

void TavWebServer::putDeviceDischarge(const char* host, const char* id, int discharge)
{
    fService->putDeviceDischarge(host, id, discharge);
}

void TavWebServer::putDeviceSetICBattery(const char* host, const char* id, int icBattery)
{
    fService->putDeviceSetICBattery(host, id, icBattery);
}

void TavWebServer::putDeviceSetLineSense(const char* host, const char* id, int lineSense)
{
    fService->putDeviceSetLineSense(host, id, lineSense);
}

void TavWebServer::putDeviceProgDaskor(const char* host, const char* id, int status, int restart, long counter)
{
    fService->putDeviceProgDaskor(host, id, status, restart, counter);
}

DeviceSchedule TavWebServer::getDeviceSchedule(const char* host, const char* id)
{
    return fService->getDeviceSchedule(host, id);
}

void TavWebServer::putDeviceSetSchedule(const char* host, const char* id, qel::JsonObject body)
{
    // The schedule body goes to the service as received; parsing and the store into the engine
    // happen there.
    fService->putDeviceSetSchedule(host, id, body);
}

void TavWebServer::putDeviceChangeColor(const char* host, const char* id, int red, int green, int blue, bool random)
{
    fService->putDeviceChangeColor(host, id, red, green, blue, random);
}

void TavWebServer::putDeviceClearEvents(const char* host, const char* id)
{
    fService->putDeviceClearEvents(host, id);
}

DeviceConfig TavWebServer::getDeviceConfig(int family, int model)
{
    // Takes no host or id: the catalogue record depends only on the device's family and model.
    return fService->getDeviceConfig(family, model);
}

std::map<std::string, Computer> TavWebServer::getComputerList()
{
    // Returned by value, so the caller holds its own map and not the service's list, which the
    // data lock guards.
    return fService->getComputerList();
}

std::vector<LogEntry> TavWebServer::getDeviceLog(const char* host, const char* id)
{
    return fService->getDeviceLog(host, id);
}

std::vector<LogEntry> TavWebServer::getDeviceLogHour(const char* host, const char* id)
{
    return fService->getDeviceLogHour(host, id);
}

std::vector<LogEntry> TavWebServer::getDeviceLogDay(const char* host, const char* id)
{
    return fService->getDeviceLogDay(host, id);
}

std::vector<LogEntry> TavWebServer::getDeviceLogMonth(const char* host, const char* id)
{
    return fService->getDeviceLogMonth(host, id);
}

DeviceMailCfg TavWebServer::getDeviceMailCfg(const char* host, const char* id)
{
    return fService->getDeviceMailCfg(host, id);
}

void TavWebServer::postDeviceMailCfg(const char* host, const char* id, qel::JsonObject body)
{
    fService->postDeviceMailCfg(host, id, body);
}

void TavWebServer::putDeviceMailTest(const char* host, const char* id)
{
    fService->putDeviceMailTest(host, id);
}

void TavWebServer::delDeviceMailTest(const char* host, const char* id)
{
    fService->delDeviceMailTest(host, id);
}

DeviceEventApp TavWebServer::getDeviceEventApp(const char* host, const char* id)
{
    return fService->getDeviceEventApp(host, id);
}

void TavWebServer::postDeviceEventApp(const char* host, const char* id, qel::JsonObject body)
{
    fService->postDeviceEventApp(host, id, body);
}

DeviceDialCfg TavWebServer::getDeviceDialCfg(const char* host, const char* id)
{
    return fService->getDeviceDialCfg(host, id);
}

void TavWebServer::postDeviceDialCfg(const char* host, const char* id, qel::JsonObject body)
{
    fService->postDeviceDialCfg(host, id, body);
}

DeviceShutCfg TavWebServer::getDeviceShutCfg(const char* host, const char* id)
{
    return fService->getDeviceShutCfg(host, id);
}

void TavWebServer::postDeviceShutCfg(const char* host, const char* id, qel::JsonObject body)
{
    // The service shows the stored policy in the device detail at once, not at the next refresh.
    fService->postDeviceShutCfg(host, id, body);
}

TavConfig TavWebServer::getTavCfg(const char* host)
{
    return fService->getTavCfg(host);
}

void TavWebServer::postTavCfg(const char* host, qel::JsonObject body)
{
    // The engine receives the record first. The copy that getTavCfg() answers changes only once
    // the engine has accepted it.
    fService->postTavCfg(host, body);
}

NotifyConfig TavWebServer::getNotifyCfg(const char* host)
{
    return fService->getNotifyCfg(host);
}

void TavWebServer::postNotifyCfg(const char* host, qel::JsonObject body)
{
    fService->postNotifyCfg(host, body);
}

}  // namespace tarvello
