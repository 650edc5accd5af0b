/*
 * Declares the REST server the service runs. The routes of WebServer lead to these overrides, and
 * each one passes its call on to the TavService it was built with. That service holds the server
 * as a member and so also decides when it starts and stops.
 */
#pragma once

#include "service/webserver.h"

namespace tarvello {

// Only declared here, because the service's header includes this one; the definitions in the
// source file use the full type.
class TavService;

// The service's REST server: every service operation the routes lead to is
// carried out by the owning TavService.
class TavWebServer : public WebServer {
public:
    // The service must outlive the server. Since the server is a member of the service, it does.
    explicit TavWebServer(TavService* service);
    ~TavWebServer() override;

    // Every operation but getDeviceConfig and getComputerList carries the host the request named,
    // and the service decides from it whether anything is done.
    void delDevice(const char* host, const char* id) override;
    void putDeviceUser(const char* host, const char* id, const char* userName, const char* userProd) override;
    void putDeviceShutdown(const char* host, const char* id) override;
    void delDeviceShutdown(const char* host, const char* id) override;
    void putDeviceDischarge(const char* host, const char* id, int discharge) override;
    void putDeviceSetICBattery(const char* host, const char* id, int icBattery) override;
    void putDeviceSetLineSense(const char* host, const char* id, int lineSense) override;
    void putDeviceProgDaskor(const char* host, const char* id, int status, int restart, long counter) override;
    DeviceSchedule getDeviceSchedule(const char* host, const char* id) override;
    void putDeviceSetSchedule(const char* host, const char* id, qel::JsonObject body) override;
    void putDeviceChangeColor(const char* host, const char* id, int red, int green, int blue, bool random) override;
    void putDeviceClearEvents(const char* host, const char* id) override;
    DeviceConfig getDeviceConfig(int family, int model) override;
    std::map<std::string, Computer> getComputerList() override;
    std::vector<LogEntry> getDeviceLog(const char* host, const char* id) override;
    std::vector<LogEntry> getDeviceLogHour(const char* host, const char* id) override;
    std::vector<LogEntry> getDeviceLogDay(const char* host, const char* id) override;
    std::vector<LogEntry> getDeviceLogMonth(const char* host, const char* id) override;
    DeviceMailCfg getDeviceMailCfg(const char* host, const char* id) override;
    void postDeviceMailCfg(const char* host, const char* id, qel::JsonObject body) override;
    void putDeviceMailTest(const char* host, const char* id) override;
    void delDeviceMailTest(const char* host, const char* id) override;
    DeviceEventApp getDeviceEventApp(const char* host, const char* id) override;
    void postDeviceEventApp(const char* host, const char* id, qel::JsonObject body) override;
    DeviceDialCfg getDeviceDialCfg(const char* host, const char* id) override;
    void postDeviceDialCfg(const char* host, const char* id, qel::JsonObject body) override;
    DeviceShutCfg getDeviceShutCfg(const char* host, const char* id) override;
    void postDeviceShutCfg(const char* host, const char* id, qel::JsonObject body) override;
    TavConfig getTavCfg(const char* host) override;
    void postTavCfg(const char* host, qel::JsonObject body) override;
    NotifyConfig getNotifyCfg(const char* host) override;
    void postNotifyCfg(const char* host, qel::JsonObject body) override;

protected:
    // The service begins serving, so that reads from the start know this
    // computer.
    void primeCache() override;

private:
    // Not owned and never reseated: the server only calls through it, and the owning service frees
    // it.
    TavService* const fService;
};

}  // namespace tarvello
