#pragma once

#include <condition_variable>
#include <mutex>
#include <string>

#include "bindings/libclient.h"
#include "bindings/libconfig.h"
#include "bindings/servicelink.h"
#include "haltagent/serviceconnections.h"
#include "haltagent/shutdownwatch.h"
#include "model/clientconfig.h"
#include "qel/logger.h"
#include "qel/object.h"
#include "qel/timer.h"

namespace tarvello {

// The agent's log folder below the install directory, and its file there.
constexpr const char* HALTSVC_LOG_PATH = "log";
constexpr const char* HALTSVC_LOG_FILENAME = "haltsvc.log";

class ShutService;

// The agent's 3-second cycle.
class ShutTimer : public qel::Timer {
public:
    explicit ShutTimer(ShutService* owner);
    ~ShutTimer() override;
    void onTimer(qel::Timer& timer) override;

private:
    ShutService* const fOwner;
};

// The shutdown agent's service object, run by the daemon entry. start()
// reads the client configuration through config.so, loads client.so, takes
// its loggers, connects to the service and starts the cycle, which runs the
// watch every 3 seconds; stop() ends the cycle, gives the client library's
// loggers back and unloads it.
//
// A service that does not answer does not end the agent, which is there to
// protect the computer: at boot the service may come up after it. The cycle
// starts anyway and connects on every tick until the service answers (see
// ServiceLink); so it does when the service goes away later.
//
// The constructor creates the log folder and configures the agent's own
// logger, which logs until start() and again after stop().
//
// The watch checks who runs the service through the agent's own connections
// to it (ServiceConnections); the start says so when that cannot be done.
class ShutService : public qel::Object {
public:
    static constexpr unsigned long CYCLE_MS = 3000;

    ShutService();
    ShutService(const ShutService&) = delete;
    ShutService& operator=(const ShutService&) = delete;
    // Stops.
    ~ShutService() override;

    virtual void createLogPath();
    // The install directory's log folder, with a trailing delimiter.
    virtual std::string getLogPath() const;
    virtual void onTimer();
    // Nothing when running. A library that cannot be loaded or a
    // configuration that cannot be read is logged as FATAL, also on standard
    // error, undoes what the start did and is thrown on.
    virtual void start();
    // Returns after a tick in progress has ended; nothing when not running.
    virtual void stop();
    // Blocks while running; then 0.
    virtual int exec();
    virtual bool isRunning() const;
    virtual qel::Logger* logger() const;

    // Run in the foreground (--nodaemon): the agent's lines reach the
    // terminal as well as its log file. Set before start().
    void logToTerminal(bool onTerminal);

private:
    void readClientConfig(const std::string& library);
    // Configures the client library's logger and takes its logger for the
    // agent, each when it hands one out, with the files and levels of the
    // client configuration.
    void configureClientLoggers();
    // Loads what the agent needs and takes the client library's loggers.
    void prepare(const std::string& installDir);
    // The last line of a start that fails, on standard error too: whoever
    // started the agent learns why it ended.
    void reportStartFailure(const std::string& message);
    // Leaves nothing of a failed start behind.
    void undoStart();
    // Back to the agent's own logger, before the client library goes.
    void takeBackOwnLogger();
    void useLogger(qel::Logger* log);

    qel::Logger* const fOwnLog;
    qel::Logger* fLog;
    qel::LoggerConfig fLogConfig;
    ClientConfig fClientConfig;
    LibConfig fLibConfig;
    LibClient fLibClient;
    ServiceLink fServiceLink;
    ServiceConnections fServiceConnections;
    ShutdownWatch fWatch;

    mutable std::mutex fRunLock;
    std::condition_variable fStopped;
    bool fRunning = false;

    // Last, so that it stops before the members its ticks use go away.
    ShutTimer fTimer;
};

}  // namespace tarvello
