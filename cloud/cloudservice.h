#pragma once

#include <condition_variable>
#include <cstdint>
#include <string>

#include "bindings/libclient.h"
#include "bindings/libconfig.h"
#include "bindings/servicelink.h"
#include "cloud/cloudcommands.h"
#include "cloud/cloudcycle.h"
#include "cloud/mqttlink.h"
#include "model/clientconfig.h"
#include "model/telvaconfig.h"
#include "qel/logger.h"
#include "qel/mutex.h"
#include "qel/object.h"
#include "qel/timer.h"

namespace tarvello {

class CloudService;

// The connector's 3-second cycle timer.
class CloudTimer : public qel::Timer {
public:
    explicit CloudTimer(CloudService* owner);
    // Stops first, so that no tick reaches a service being destroyed.
    ~CloudTimer() override;
    void onTimer(qel::Timer& timer) override;

private:
    CloudService* const fOwner;
};

// The cloud connector nimsvc: reaches the service through client.so,
// publishes every device's state to an MQTT broker and carries the cloud's
// commands back to the service. Until start() its own logger "nimsvc" writes
// FATAL lines to log/nimsvc.log of the install directory; once started the
// client library's loggers take over, configured from the client
// configuration. A service that does not answer, at start or later, is
// connected to again on every tick (see ServiceLink).
class CloudService : public qel::Object {
public:
    static constexpr unsigned long CYCLE_MS = 3000;

    CloudService();
    CloudService(const CloudService&) = delete;
    CloudService& operator=(const CloudService&) = delete;
    // Stops a running service.
    ~CloudService() override;

    // Reads the client configuration, connects to the service and, with MQTT
    // enabled, to the broker, then starts the cycle. A service or broker that
    // is not there yet only delays the first publishing. A failure to load a
    // library or read the configuration is logged as FATAL, also on standard
    // error, and thrown.
    void start();
    // Stops the cycle, gives the program's own logger back, disconnects from
    // the broker and the service; nothing when not running.
    void stop();
    // Waits while the service runs; 0.
    int exec();
    bool isRunning() const;
    qel::Logger* logger() const { return fLog; }
    // With MQTT switched on, connects to the service when it is not
    // connected, then one run of the cycle; off, asks whether the service
    // still answers. Either way each outage is told once, and its end once.
    void onTimer();
    // Run in the foreground (--nodaemon): the connector's lines reach the
    // terminal as well as its log file. Set before start().
    void logToTerminal(bool onTerminal);

    // The install directory's "log" folder, with a trailing delimiter.
    static std::string getLogPath();

private:
    static void createLogPath();
    // Reads the client configuration and loads client.so; a qel::Exception
    // is logged, then thrown on. The service's address.
    Url prepare();
    // The last line of a start that fails, on standard error too: whoever
    // started the connector learns why it ended.
    void reportStartFailure(const std::string& message);
    void useLogger(qel::Logger* log);
    // Hands the client library's logger of that name the file and level;
    // null when the library has none.
    qel::Logger* takeClientLogger(const char* name, const std::string& fileName, qel::LogLevel level);
    void setRunning(bool running);

    const int64_t fCreatedAt;
    qel::Logger* const fOwnLog;
    qel::Logger* fLog;
    qel::LoggerConfig fLogConfig;
    LibClient fClient;
    ServiceLink fServiceLink;
    LibConfig fConfig;
    ClientConfig fClientConfig;
    bool fMqttEnabled = false;
    CloudCommandBox fCommands;
    MqttLink fLink;
    CloudCycle fCycle;
    // Last, so that it stops before anything its ticks use goes away.
    CloudTimer fTimer;

    mutable qel::Mutex fStateLock;
    std::condition_variable_any fStopped;
    bool fRunning = false;
};

}  // namespace tarvello
