#pragma once

#include <cstdint>
#include <string>

#include "bindings/telvamanager.h"
#include "qel/libloader.h"

namespace tarvello {

// The device engine reached inside telva.so, loaded by name: load() opens one
// engine object there and every operation calls the entry point of the same
// role with its handle. Reads and commands fail with "Library libtelva not
// loaded." until the engine is open; the state calls (isRunning, logger,
// countDevices, devices, stop) then answer a neutral value instead. Results
// are copied into objects of the caller, so none of them outlives the library.
class LibTelva : public TelvaManagerBase {
public:
    LibTelva();
    LibTelva(const LibTelva&) = delete;
    LibTelva& operator=(const LibTelva&) = delete;
    ~LibTelva() override;

    void start() override;
    // Gives the program its own loggers back first: the engine's stop may
    // unload the driver library whose loggers it handed out.
    void stop() override;
    bool isRunning() const override;
    // Enters the engine's logger into the program's registry under `name`
    // and returns it; null (and nothing entered) when there is none.
    qel::Logger* logger(const char* name) override;
    std::vector<std::string> countDevices() override;
    std::map<std::string, Device> devices() override;
    Device device(const char* id) override;
    void deleteDevice(const char* id) override;
    DeviceConfig config(const char* id) override;
    DeviceConfig config(int family, int model) override;
    DetectionConfig detectionConfig() override;
    std::map<std::string, Regressive> counters() override;
    Regressive counter(const char* id) override;
    void changeUserDevice(const char* id, const char* userName, const char* userProd) override;
    void changeColorDevice(const char* id, int red, int green, int blue, bool random) override;
    void clearEventsDevice(const char* id) override;
    std::vector<LogEntry> deviceLog(const char* id) override;
    std::vector<LogEntry> deviceLogHour(const char* id) override;
    std::vector<LogEntry> deviceLogDay(const char* id) override;
    std::vector<LogEntry> deviceLogMonth(const char* id) override;
    DeviceMailCfg devMailConfig(const char* id) override;
    void updDevMailConfig(const char* id, DeviceMailCfg* cfg) override;
    DeviceEventApp devEventApp(const char* id) override;
    void updDevEventApp(const char* id, DeviceEventApp* cfg) override;
    DeviceDialCfg devDialerConfig(const char* id) override;
    void updDevDialerConfig(const char* id, DeviceDialCfg* cfg) override;
    DeviceShutCfg devShutdownConfig(const char* id) override;
    void updDevShutdownConfig(const char* id, DeviceShutCfg* cfg) override;
    // The engine's refusal during a held zero is thrown as ZeroHeld.
    void manualDevShutdown(const char* id) override;
    // The engine's answer that the shutdown stands is thrown as
    // CancelTooLate.
    void cancelDevShutdown(const char* id) override;
    void manualDevDischarge(const char* id, int mode) override;
    void deviceSetICBattery(const char* id, int level) override;
    void deviceSetLineSense(const char* id, int level) override;
    void deviceProgDaskor(const char* id, int status, int restart, long counter) override;
    DeviceSchedule devSchedule(const char* id) override;
    void updDevSchedule(const char* id, DeviceSchedule* cfg) override;
    TavConfig tarvelloConfig() override;
    void updTarvelloConfig(TavConfig* cfg) override;
    NotifyConfig notifyConfig() override;
    void updNotifyConfig(NotifyConfig* cfg) override;

    // Opens an engine object in the loaded library, closing the one held
    // before: 1 when the handle is set, -1 when nothing is loaded or the
    // library gave none.
    virtual int openDeviceTelva();
    // Closes the engine object, if any; the library stays loaded.
    virtual void closeDeviceTelva();
    // Loads the library and opens its engine ("Error opening DeviceTelva."
    // when it gives none, and the library is unloaded again). A binding that
    // is loaded already is released first; when that fails, the failure
    // reaches the caller and the old engine stays as it was.
    virtual void load(const char* name);
    virtual void load(const std::string& name);
    // Stops and closes the engine and unloads the library; never throws.
    virtual void unload();
    // Whether the library is loaded, with or without an engine object.
    virtual bool isLoaded() const;

    // Changes each time the engine replaces the settings it holds with those
    // stored in telva.db, so a copy of them is read again (a reporting call:
    // it fails as the reads do).
    int64_t settingsGeneration();

private:
    // Stops, closes and unloads, letting a failure through.
    void release();

    qel::LibLoader fLoader;
    const void* fHandle = nullptr;
};

}  // namespace tarvello
