#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/clientconfig.h"
#include "model/deviceconfig.h"
#include "model/devicesettings.h"
#include "model/lastingfailures.h"
#include "model/logentry.h"
#include "model/tavconfig.h"
#include "model/telvaconfig.h"
#include "model/telvadata.h"
#include "qel/logger.h"
#include "qel/timer.h"
#include "service/servicelibraries.h"
#include "service/tavwebserver.h"

namespace tarvello {

class TavService;

// The service's refresh timer: calls its owner's onTimer() on its own thread.
class TavTimer : public qel::Timer {
public:
    explicit TavTimer(TavService* owner);
    ~TavTimer() override;

    void onTimer(qel::Timer& timer) override;

private:
    TavService* const fOwner;
};

// Where the service runs. The program takes the defaults; tests give their
// own install directory and libraries.
struct TavServiceSetup {
    // Where config.so, telva.so, log/ and web/ lie; empty: the product's
    // install directory.
    std::string installDirectory;
    // Null: config.so and telva.so of the install directory.
    std::shared_ptr<ServiceLibraries> libraries;
    // Between two refreshes of the data cache on the service's own timer.
    unsigned long refreshIntervalMs = 3000;
};

// The service of tavsvc: loads the configuration and engine libraries, starts
// the engine, keeps the settings the REST interface serves, and runs the REST
// server and a refresh that copies the engine's devices into the server's
// data cache every 3 s.
//
// Commands and settings writes act only for the local computer
// (WebServer::LOCAL_HOST); for any other host they succeed without effect. A
// settings write reaches the engine first, and the service's copy takes the
// new record only once the engine has accepted it. When the engine replaces
// its settings with the stored ones (after a start on a telva.db another
// program held, once the file is free), the next refresh copies them. A
// command's device is read again as it is answered, so the next read shows
// what it did; a manual shutdown's countdown is started by the engine's next
// cycle, and shows from the refresh after it.
//
// Threads: start() and stop() run on the main thread, the refresh on the
// timer's, the service operations on the REST server's. The data lock guards
// the settings copies and the computer list and is never held across a call
// into the engine or the data cache.
class TavService : public qel::Object {
public:
    static constexpr const char* LOG_PATH = "log";
    static constexpr const char* LOG_FILENAME = "tavsvc.log";
    // As the engine reads its configuration: every 8 cycles, about 24 s.
    static constexpr unsigned int CONFIGURATION_READ_REFRESHES = 8;

    explicit TavService(TavServiceSetup setup = TavServiceSetup());
    TavService(const TavService&) = delete;
    TavService& operator=(const TavService&) = delete;
    // Stops a running service first.
    ~TavService() override;

    // The start sequence; a failure is logged as FATAL and thrown.
    virtual void startService();
    virtual void stopService();
    // Makes the log folder; a failure leaves logging to drop its lines.
    virtual void createLogPath();
    // The install directory's log folder, with a trailing delimiter.
    virtual std::string getLogPath() const;
    // Adds the computer under its address unless one is there; only while
    // running.
    virtual void addComputerList(const Computer& computer);
    // The refresh of the data cache; every CONFIGURATION_READ_REFRESHES
    // refreshes it also reads the configuration.
    virtual void onTimer();
    // Called by the REST server before its port accepts: from the first
    // answer on the service runs, lists this computer and has the engine's
    // devices in the data cache.
    virtual void beginServing();
    // Reads the engine configuration again. The levels and files of the
    // service's and the engine's loggers have one owner, the service: an
    // edit of the [debug] part sets them from this read on, without a
    // restart; a read that finds them as they were changes nothing.
    void readConfiguration();

    virtual void delDevice(const char* host, const char* id);
    virtual void putDeviceUser(const char* host, const char* id, const char* userName, const char* userProd);
    virtual void putDeviceShutdown(const char* host, const char* id);
    virtual void delDeviceShutdown(const char* host, const char* id);
    virtual void putDeviceDischarge(const char* host, const char* id, int discharge);
    virtual void putDeviceSetICBattery(const char* host, const char* id, int icBattery);
    virtual void putDeviceSetLineSense(const char* host, const char* id, int lineSense);
    virtual void putDeviceProgDaskor(const char* host, const char* id, int status, int restart, long counter);
    virtual DeviceSchedule getDeviceSchedule(const char* host, const char* id);
    virtual void putDeviceSetSchedule(const char* host, const char* id, qel::JsonObject body);
    virtual void putDeviceChangeColor(const char* host, const char* id, int red, int green, int blue, bool random);
    virtual void putDeviceClearEvents(const char* host, const char* id);
    virtual DeviceConfig getDeviceConfig(int family, int model);
    virtual std::map<std::string, Computer> getComputerList();
    virtual std::vector<LogEntry> getDeviceLog(const char* host, const char* id);
    virtual std::vector<LogEntry> getDeviceLogHour(const char* host, const char* id);
    virtual std::vector<LogEntry> getDeviceLogDay(const char* host, const char* id);
    virtual std::vector<LogEntry> getDeviceLogMonth(const char* host, const char* id);
    virtual DeviceMailCfg getDeviceMailCfg(const char* host, const char* id);
    virtual void postDeviceMailCfg(const char* host, const char* id, qel::JsonObject body);
    virtual void putDeviceMailTest(const char* host, const char* id);
    virtual void delDeviceMailTest(const char* host, const char* id);
    virtual DeviceEventApp getDeviceEventApp(const char* host, const char* id);
    virtual void postDeviceEventApp(const char* host, const char* id, qel::JsonObject body);
    virtual DeviceDialCfg getDeviceDialCfg(const char* host, const char* id);
    virtual void postDeviceDialCfg(const char* host, const char* id, qel::JsonObject body);
    virtual DeviceShutCfg getDeviceShutCfg(const char* host, const char* id);
    virtual void postDeviceShutCfg(const char* host, const char* id, qel::JsonObject body);
    virtual TavConfig getTavCfg(const char* host);
    virtual void postTavCfg(const char* host, qel::JsonObject body);
    virtual NotifyConfig getNotifyCfg(const char* host);
    virtual void postNotifyCfg(const char* host, qel::JsonObject body);

    // Nothing when running already.
    virtual void start();
    // Nothing when not running.
    virtual void stop();
    // Waits, without polling, until the service no longer runs; then 0.
    virtual int exec();
    virtual bool isRunning() const;
    virtual qel::Logger* logger();

private:
    template <class Record>
    using SettingsMap = std::map<std::string, Record>;
    template <class Record>
    using DeviceSettingsRead = Record (TelvaManagerBase::*)(const char*);
    template <class Record>
    using DeviceSettingsStore = void (TelvaManagerBase::*)(const char*, Record*);
    using LogRead = std::vector<LogEntry> (TelvaManagerBase::*)(const char*);

    TelvaManagerBase& engine() { return fLibraries->engine(); }
    // The catalogue record the refresh last read for the device, read again
    // when the device's model is another.
    const DeviceConfig& catalogueRecord(const std::string& id, const Device& device);
    // With the refresh lock held: one read of the refresh (`id` empty: not
    // of one device), told when it starts failing and when it works again.
    // False when it failed.
    template <class Read>
    bool refreshRead(const std::string& id, std::string_view step, Read&& read);
    // Sets the service's logger and the engine's ones taken from the [debug]
    // part of the engine configuration in force.
    void configureLoggers();
    // The service's port, bound; a failure is logged on standard error only.
    qel::HttpListener bindListener(unsigned int port);
    void takeEngineLoggers();
    // With the refresh lock held.
    void readConfigurationNow();
    void setRunning(bool running);
    // Not running, without a computer list.
    void endServing();

    template <class Record>
    void takeEngineSettings(SettingsMap<Record>& settings, const std::string& id, DeviceSettingsRead<Record> read,
                            const char* errorText);
    // With the refresh lock held: when the engine has replaced its settings
    // with the stored ones since the copies were taken (a start on a held
    // telva.db takes them up once the file is free), the copies of the
    // engine's settings and of each listed device's become the engine's.
    void followEngineSettings();
    // A command of the device `id`; for this computer the engine carries it
    // out, and the device is read again at once.
    template <class Call>
    void command(const char* operation, const std::string& traceText, const char* host, const char* id, Call call);
    // Reads the device's state and countdown again into the data cache,
    // beside the refresh, never waiting for it; a failed read waits for the
    // next refresh.
    void showDevice(const char* id);
    template <class Record>
    Record readDeviceSettings(const SettingsMap<Record>& settings, const char* id) const;
    // Stores the body's record for this computer's device and keeps the
    // copy the reads answer: the record as sent, or, with `storedForm`, the
    // engine's own record after the store. Nothing for another computer.
    template <class Record>
    std::optional<Record> writeDeviceSettings(const char* operation, const std::string& traceText, const char* host,
                                              const char* id, const qel::JsonObject& body,
                                              SettingsMap<Record>& settings, DeviceSettingsStore<Record> store,
                                              DeviceSettingsRead<Record> storedForm = nullptr);
    // The device detail shows a stored policy at once, not at the next refresh.
    void showPolicy(const std::string& id, const DeviceShutCfg& policy);
    template <class Record>
    void writeSettings(const char* operation, const std::string& traceText, const char* host,
                       const qel::JsonObject& body, Record& kept, void (TelvaManagerBase::*store)(Record*));
    std::vector<LogEntry> readLog(LogRead read, const char* id);
    void setMailTest(const char* operation, const std::string& traceText, const char* id, uint32_t test);

    const std::string fInstallDirectory;
    const std::string fLogDirectory;
    std::shared_ptr<ServiceLibraries> fLibraries;

    std::atomic<bool> fRunning{false};
    std::condition_variable fRunningChanged;
    const unsigned long fRefreshIntervalMs;
    TavTimer fTimer;
    TelvaConfig fTelvaConfig;
    std::atomic<qel::Logger*> fLogger{nullptr};
    qel::LoggerConfig fLoggerConfig;
    TavWebServer fWebServer;

    // The refresh's own state: one refresh at a time.
    std::mutex fRefreshLock;
    unsigned int fRefreshes = 0;
    std::map<std::string, DeviceConfig> fCatalogue;
    LastingFailures fRefreshFailures{"TavService: <refresh> "};
    // The engine's loggers as the started engine gives them (null: none),
    // in the order of the [debug] pairs; set at the start and by the
    // configuration reads under the refresh lock, forgotten at the stop,
    // before the engine's libraries go.
    std::array<qel::Logger*, 3> fEngineLoggers{};
    // The engine's settings generation the copies were taken at; none when
    // the engine cannot tell it.
    std::optional<int64_t> fSettingsGeneration;
    // Held while policies go into the data cache, by the refresh from the
    // copy it reads to the entries it stores, and by a policy write: so a
    // refresh that read the policy before a write never stores it after.
    std::mutex fPolicyShownLock;

    mutable std::mutex fDataLock;
    std::map<std::string, Computer> fComputers;
    SettingsMap<DeviceMailCfg> fMailCfgs;
    SettingsMap<DeviceEventApp> fEventApps;
    SettingsMap<DeviceDialCfg> fDialCfgs;
    SettingsMap<DeviceShutCfg> fShutCfgs;
    SettingsMap<DeviceSchedule> fSchedules;
    TavConfig fTavConfig;
    NotifyConfig fNotifyConfig;
    // Counts the writes that changed the copies: settings the engine read
    // before a write are not copied after it.
    uint64_t fSettingsWrites = 0;
};

}  // namespace tarvello
