/*
 * Runs the shutdown agent's service object. The constructor sets up the agent's own file logger
 * and wires the watch to the service link and to an owner lookup over the agent's own connections.
 * start() reads the client configuration, loads the client library, switches all logging to the
 * library's logger when it has one, points the link at the configured address and starts the
 * timer, whose ticks reach the watch through ShutTimer. stop() undoes this in reverse order.
 * exec() sleeps on a condition variable until stop() clears fRunning, which fRunLock guards.
 */
#include "haltagent/shutservice.h"

#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <system_error>

#include "model/tavconfig.h"
#include "model/telvaconfig.h"
#include "qel/appguard.h"
#include "qel/exception.h"
#include "qel/file.h"

namespace tarvello {

namespace {

// One name serves three uses: fetching the agent's own logger, asking the client library for a
// logger to use instead, and registering the own one again in takeBackOwnLogger.
constexpr const char* HALTSVC_LOGGER = "haltsvc";
constexpr const char* TELVACLIENT_LOGGER = "telvaclient";
// The port a service address without one names.
constexpr uint32_t HTTP_PORT = 80;

}  // namespace

// The owner is not owned; ShutService passes itself here.
ShutTimer::ShutTimer(ShutService* owner) : fOwner(owner) {}

ShutTimer::~ShutTimer()
{
    // Stopping here means no tick reaches the owner once the timer is gone.
    stop();
}

void ShutTimer::onTimer(qel::Timer&)
{
    fOwner->onTimer();
}

// fLog copies fOwnLog, and fServiceLink and fWatch take fLibClient, so these rely on the header
// declaring those members first.
ShutService::ShutService()
    : fOwnLog(qel::Logger::getLogger(HALTSVC_LOGGER)),
      fLog(fOwnLog),
      fLogConfig(HALTSVC_LOGGER, qel::LOG_LEVEL_FATAL, qel::LOG_OUTPUT_FILE),
      fServiceLink(fLibClient, "ShutService", CYCLE_MS),
      fWatch(fLibClient),
      fTimer(this)
{
    // The folder must exist before the logger is pointed at a file in it.
    createLogPath();
    fLogConfig.file = getLogPath() + HALTSVC_LOG_FILENAME;
    fOwnLog->configure(fLogConfig);
    fWatch.setServiceLink(&fServiceLink);
    fWatch.setOwnerLook(
        [this] {
            // A port of 0 means the address names none. For example, port 0 looks up connections
            // to 80, and 8080 looks up connections to 8080. The agent's effective user id goes to
            // the watch with the lambda.
            const uint32_t port = fServiceLink.address().port;
            return fServiceConnections.to(static_cast<uint16_t>(port == 0 ? HTTP_PORT : port));
        },
        geteuid());
    // The watch and the link log through the own logger until start() may switch them.
    useLogger(fLog);
}

ShutService::~ShutService()
{
    stop();
}

// A library call rather than a shell: the install directory is outside text.
void ShutService::createLogPath()
{
    // Errors, an existing folder among them, are dropped, so this never throws.
    std::error_code ignored;
    std::filesystem::create_directories(getLogPath(), ignored);
}

std::string ShutService::getLogPath() const
{
    // For example, an install path "/opt/t/" gives "/opt/t/log/".
    return qel::File::includePathDelimiter(TavConfig::getTarvelloPath() + HALTSVC_LOG_PATH +
                                           qel::File::getPathDelimiter());
}

void ShutService::onTimer()
{
    fWatch.onTimer();
}

void ShutService::start()
{
    if (isRunning()) {
        return;
    }
    // A start after a stop begins from a cleared watch and link.
    fWatch.clear();
    fServiceLink.reset();
    // The folder is made again in case it went away after construction.
    createLogPath();
    try {
        prepare(TavConfig::getTarvelloPath());
        // The address is plain HTTP, taken from the haltsvc section that prepare() just read.
        Url address;
        address.ssl = false;
        address.host = fClientConfig.haltSvc.webHost;
        address.port = fClientConfig.haltSvc.webPort;
        fServiceLink.setAddress(address);
        fWatch.tellOwnerCheck();
        // A service that does not answer yet is the cycle's to connect to.
        if (fServiceLink.isUp("start")) {
            fLog->trace(agentLogLine("start", "Client connected at: <" + address.url() + ">"));
        }
        // The cycle starts whether or not the link answered.
        fTimer.start(CYCLE_MS);
    } catch (const qel::Exception& e) {
        // The report comes before undoStart, while fLog may still be the library's logger and the
        // library is still loaded.
        reportStartFailure(e.getMessage());
        undoStart();
        // fRunning stays false, so a later start() tries again.
        throw;
    } catch (...) {
        undoStart();
        throw;
    }
    const std::lock_guard<std::mutex> lock(fRunLock);
    fRunning = true;
}

void ShutService::stop()
{
    if (!isRunning()) {
        return;
    }
    // The timer stops first, so no tick uses the watch or the link while the logger is swapped and
    // the library unloaded.
    fTimer.stop();
    takeBackOwnLogger();
    fLibClient.unload();
    fWatch.clear();
    fLog->trace(agentLogLine("stop", "Client disconnected"));
    {
        const std::lock_guard<std::mutex> lock(fRunLock);
        fRunning = false;
    }
    // Notifying after the lock is released wakes exec().
    fStopped.notify_all();
}

int ShutService::exec()
{
    std::unique_lock<std::mutex> lock(fRunLock);
    // The predicate covers spurious wakeups and a stop that comes before the wait. exec() without
    // a start returns 0 at once.
    fStopped.wait(lock, [this] { return !fRunning; });
    return 0;
}

bool ShutService::isRunning() const
{
    const std::lock_guard<std::mutex> lock(fRunLock);
    return fRunning;
}

qel::Logger* ShutService::logger() const
{
    return fLog;
}

void ShutService::logToTerminal(bool onTerminal)
{
    // configureClientLoggers copies fLogConfig, so this choice also reaches the client library's
    // logger.
    fLogConfig.output = onTerminal ? qel::LOG_OUTPUT_CONSOLE_FILE : qel::LOG_OUTPUT_FILE;
    fOwnLog->configure(fLogConfig);
}

void ShutService::prepare(const std::string& installDir)
{
    // The configuration comes first, because configureClientLoggers needs its file names and
    // levels.
    readClientConfig(installDir + "config.so");
    fLibClient.load(installDir + "client.so");
    configureClientLoggers();
}

void ShutService::reportStartFailure(const std::string& message)
{
    const std::string line = agentLogLine("start", "Error: " + message);
    fLog->fatal(line);
    // With console output on, the fatal line already reached the terminal.
    if (fLogConfig.output != qel::LOG_OUTPUT_CONSOLE_FILE) {
        std::cerr << "haltsvc: " << line << std::endl;
    }
}

void ShutService::readClientConfig(const std::string& library)
{
    // The configuration library stays loaded only while its record is copied into fClientConfig.
    fLibConfig.load(library);
    fLibConfig.openClientConfig();
    fLibConfig.getClientConfig(fClientConfig);
    fLibConfig.closeClientConfig();
    fLibConfig.unload();
}

void ShutService::configureClientLoggers()
{
    const ClientLoggerConfig& logs = fClientConfig.debug;
    if (qel::Logger* clientLog = fLibClient.logger(TELVACLIENT_LOGGER)) {
        // The client logger inherits the agent's output and overrides only its file and level.
        qel::LoggerConfig config = fLogConfig;
        config.file = getLogPath() + logs.telvaClientFilename;
        config.level = logs.telvaClientLevel;
        clientLog->configure(config);
    }
    // Without a logger from the library the agent's own one logs.
    qel::Logger* handedOut = fLibClient.logger(HALTSVC_LOGGER);
    useLogger(handedOut ? handedOut : fOwnLog);
    // Keeping these in fLogConfig means takeBackOwnLogger later gives the own logger the
    // configured file and level too.
    fLogConfig.file = getLogPath() + logs.haltSvcFilename;
    fLogConfig.level = logs.haltSvcLevel;
    fLog->configure(fLogConfig);
}

void ShutService::undoStart()
{
    takeBackOwnLogger();
    // Unloading comes after the logger switch, so nothing keeps logging through the library's
    // logger.
    fLibClient.unload();
}

void ShutService::takeBackOwnLogger()
{
    // Lookups under the agent's logger name return its own logger again.
    qel::Logger::setLogger(HALTSVC_LOGGER, fOwnLog);
    fOwnLog->configure(fLogConfig);
    useLogger(fOwnLog);
}

void ShutService::useLogger(qel::Logger* log)
{
    // This is the one place where the agent, the watch and the link change loggers together.
    fLog = log;
    fWatch.setLogger(log);
    fServiceLink.setLogger(log);
}

}  // namespace tarvello
