#include "cloud/cloudservice.h"

#include <filesystem>
#include <iostream>
#include <mutex>
#include <system_error>

#include "cloud/brokersettings.h"
#include "model/tavconfig.h"
#include "model/telvaconfig.h"
#include "qel/appguard.h"
#include "qel/datetime.h"
#include "qel/exception.h"
#include "qel/file.h"

namespace tarvello {

namespace {

const char* const NIMSVC_LOGGER = "nimsvc";
const char* const CLIENT_LOGGER = "telvaclient";
const char* const NIMSVC_LOG_PATH = "log";
const char* const NIMSVC_LOG_FILENAME = "nimsvc.log";

std::string clientIdFor(int64_t createdAt)
{
    // The low 32 bits of the start time, read as a signed number.
    return "tarvello_" + std::to_string(static_cast<int32_t>(static_cast<uint32_t>(createdAt)));
}

}  // namespace

CloudTimer::CloudTimer(CloudService* owner) : fOwner(owner) {}

CloudTimer::~CloudTimer()
{
    stop();
}

void CloudTimer::onTimer(qel::Timer&)
{
    fOwner->onTimer();
}

CloudService::CloudService()
    : fCreatedAt(qel::DateTime::now()),
      fOwnLog(qel::Logger::getLogger(NIMSVC_LOGGER)),
      fLog(fOwnLog),
      fServiceLink(fClient, "CloudService", CYCLE_MS),
      fLink(fCommands),
      fCycle(fClient, fLink, fCommands),
      fTimer(this)
{
    createLogPath();
    fLogConfig.name = NIMSVC_LOGGER;
    fLogConfig.output = qel::LOG_OUTPUT_FILE;
    fLogConfig.level = qel::LOG_LEVEL_FATAL;
    fLogConfig.file = getLogPath() + NIMSVC_LOG_FILENAME;
    fOwnLog->configure(fLogConfig);
    fCycle.setServiceLink(&fServiceLink);
    useLogger(fOwnLog);
}

CloudService::~CloudService()
{
    stop();
}

std::string CloudService::getLogPath()
{
    return qel::File::includePathDelimiter(TavConfig::getTarvelloPath() + NIMSVC_LOG_PATH);
}

void CloudService::createLogPath()
{
    // A folder that cannot be made drops the log lines, nothing else.
    std::error_code ignored;
    std::filesystem::create_directories(getLogPath(), ignored);
}

void CloudService::start()
{
    if (isRunning())
        return;
    createLogPath();
    fServiceLink.reset();
    try {
        fServiceLink.setAddress(prepare());
        const ClientLoggerConfig& logs = fClientConfig.debug;
        takeClientLogger(CLIENT_LOGGER, logs.telvaClientFilename, logs.telvaClientLevel);
        qel::Logger* handed = takeClientLogger(NIMSVC_LOGGER, logs.nimSvcFilename, logs.nimSvcLevel);
        if (!handed)
            fOwnLog->configure(fLogConfig);
        useLogger(handed ? handed : fOwnLog);
        if (fServiceLink.isUp("start"))
            fLog->trace("CloudService: <start> Client connected at: <" + fServiceLink.address().url() + ">");
        // A broker that is not there yet is tried again by every cycle, which
        // says why; the timer starts only afterwards, so the link has one user.
        if (fMqttEnabled)
            fCycle.connect();
    } catch (...) {
        // A start that fails in any way leaves nothing loaded: at exit the
        // libraries' own statics go before this object, so a handle left open
        // then would be closed into freed memory.
        fCycle.reset();
        fClient.unload();
        fConfig.unload();
        useLogger(fOwnLog);
        throw;
    }
    fTimer.start(CYCLE_MS);
    setRunning(true);
}

void CloudService::logToTerminal(bool onTerminal)
{
    fLogConfig.output = onTerminal ? qel::LOG_OUTPUT_CONSOLE_FILE : qel::LOG_OUTPUT_FILE;
    fOwnLog->configure(fLogConfig);
}

Url CloudService::prepare()
{
    const std::string installDir = TavConfig::getTarvelloPath();
    try {
        fConfig.load(installDir + "config.so");
        fConfig.openClientConfig();
        fConfig.getClientConfig(fClientConfig);
        fConfig.closeClientConfig();
        fConfig.unload();
        fClient.load(installDir + "client.so");
        Url service;
        service.host = fClientConfig.nimSvc.webHost;
        service.port = fClientConfig.nimSvc.webPort;
        service.ssl = false;
        fMqttEnabled = fClientConfig.nimSvc.mqtt.enable;
        if (fMqttEnabled) {
            fCycle.configure({broker::serverUri(fClientConfig.nimSvc.mqtt), clientIdFor(fCreatedAt),
                              installDir + broker::CREDENTIALS_FILE},
                             fLog);
        }
        return service;
    } catch (const qel::Exception& e) {
        reportStartFailure(e.getMessage());
        throw;
    }
}

void CloudService::reportStartFailure(const std::string& message)
{
    const std::string line = "CloudService: <start> Error: " + message;
    fLog->fatal(line);
    if (fLogConfig.output != qel::LOG_OUTPUT_CONSOLE_FILE)
        std::cerr << "nimsvc: " << line << std::endl;
}

void CloudService::useLogger(qel::Logger* log)
{
    fLog = log;
    fCycle.setLogger(log);
    fServiceLink.setLogger(log);
}

qel::Logger* CloudService::takeClientLogger(const char* name, const std::string& fileName, qel::LogLevel level)
{
    fLogConfig.file = getLogPath() + fileName;
    fLogConfig.level = level;
    qel::Logger* logger = fClient.logger(name);
    if (logger)
        logger->configure(fLogConfig);
    return logger;
}

void CloudService::stop()
{
    if (!isRunning())
        return;
    // Waits for a tick in progress; no tick uses the link or the client
    // library after this.
    fTimer.stop();
    // Nothing of client.so may log once it is unloaded.
    qel::Logger::setLogger(NIMSVC_LOGGER, fOwnLog);
    fOwnLog->configure(fLogConfig);
    useLogger(fOwnLog);
    fCycle.reset();
    fClient.unload();
    fLog->trace("CloudService: <stop> Client disconnected");
    setRunning(false);
}

int CloudService::exec()
{
    std::unique_lock<qel::Mutex> lock(fStateLock);
    fStopped.wait(lock, [this] { return !fRunning; });
    return 0;
}

bool CloudService::isRunning() const
{
    const std::lock_guard<qel::Mutex> lock(fStateLock);
    return fRunning;
}

void CloudService::setRunning(bool running)
{
    {
        const std::lock_guard<qel::Mutex> lock(fStateLock);
        fRunning = running;
    }
    fStopped.notify_all();
}

void CloudService::onTimer()
{
    // With publishing on, the cycle's reads find a service that went away.
    // Off, nothing else asks the service anything: each tick asks whether
    // it answers, so that each outage is told once and its end once.
    if (!fMqttEnabled)
        fServiceLink.stillAnswers("onTimer");
    else if (fServiceLink.isUp("onTimer"))
        fCycle.run();
}

}  // namespace tarvello
