#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fake_webserver.h"
#include "model/countdown.h"
#include "qel/timer.h"

// The fake service behind the REST server, scripted the way the real one is:
// through the simulated UPS's state file of an install directory. Every
// second it reads the file, as the engine reads the simulated driver, and
// plays the few engine rules the web page shows: a mains failure starts the
// end-of-autonomy countdown while the device's shutdown policy is enabled,
// mains back resets it, a cancel resets every countdown, and each of these
// leaves its event row. It keeps the settings it is sent and a made-up
// history with a sample per second. It can take every request as one from
// another computer, since a test reaches it over loopback only.
class ScriptedService : public FakeWebServer {
public:
    // The peer every request seems to come from while remote peers are on.
    static constexpr const char* REMOTE_PEER = "192.0.2.77";

    // `installDir` ends with '/': its simulator/devices.json is the state
    // and conf/devices.json the catalogue. With `remotePeers`, every request
    // seems to come from REMOTE_PEER.
    ScriptedService(const std::string& installDir, bool remotePeers);
    ~ScriptedService() override;

    // Reads the state now and then once a second.
    void startRefresh();

    void handler(Request& request, qel::HttpServerEvent event, Response& response) override;

    void putDeviceShutdown(const char* host, const char* id) override;
    void delDeviceShutdown(const char* host, const char* id) override;
    void putDeviceChangeColor(const char* host, const char* id, int red, int green, int blue, bool random) override;
    tarvello::DeviceSchedule getDeviceSchedule(const char* host, const char* id) override;
    void putDeviceSetSchedule(const char* host, const char* id, qel::JsonObject body) override;
    std::vector<tarvello::LogEntry> getDeviceLog(const char* host, const char* id) override;
    std::vector<tarvello::LogEntry> getDeviceLogHour(const char* host, const char* id) override;
    std::vector<tarvello::LogEntry> getDeviceLogDay(const char* host, const char* id) override;
    std::vector<tarvello::LogEntry> getDeviceLogMonth(const char* host, const char* id) override;
    tarvello::DeviceMailCfg getDeviceMailCfg(const char* host, const char* id) override;
    void postDeviceMailCfg(const char* host, const char* id, qel::JsonObject body) override;
    tarvello::DeviceShutCfg getDeviceShutCfg(const char* host, const char* id) override;
    void postDeviceShutCfg(const char* host, const char* id, qel::JsonObject body) override;

private:
    class Refresh : public qel::Timer {
    public:
        explicit Refresh(ScriptedService& service) : fService(service) {}
        ~Refresh() override { stop(); }
        void onTimer(qel::Timer&) override { fService.refresh(); }

    private:
        ScriptedService& fService;
    };

    // The devices of the state file, or none when it cannot be read.
    std::map<std::string, tarvello::Device> readState() const;
    void loadCatalogue(const std::string& path);
    // One round: the state, the engine rules, the history, the cache.
    void refresh();
    // Under fLock.
    void applyRules(const tarvello::Device& previous, const tarvello::Device& current);
    void addEvent(const tarvello::Device& device, int event);
    std::vector<tarvello::LogEntry> rowsOf(const std::vector<tarvello::LogEntry>& rows, const char* id) const;
    // Only this computer's requests change anything, as in the service.
    static bool acts(const char* host);

    const std::string fStatePath;
    std::map<std::pair<int, int>, tarvello::DeviceConfig> fCatalogue;
    const bool fRemotePeers;

    mutable std::mutex fLock;
    std::map<std::string, tarvello::Device> fDevices;
    std::map<std::string, tarvello::RegressiveCounter> fCounters;
    std::map<std::string, tarvello::DeviceShutCfg> fPolicies;
    std::map<std::string, tarvello::DeviceSchedule> fSchedules;
    std::map<std::string, tarvello::DeviceMailCfg> fMails;
    std::vector<tarvello::LogEntry> fEvents;
    std::vector<tarvello::LogEntry> fHourRows;
    std::vector<tarvello::LogEntry> fDayRows;
    std::vector<tarvello::LogEntry> fMonthRows;

    // Last, so that its thread stops before the members it uses go.
    Refresh fRefresh;
};
