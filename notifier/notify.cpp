/*
 * Runs the notifier's engine through two loaded libraries: config.so only long enough to read the
 * client configuration, and client.so for as long as the engine runs. The constructor logs on the
 * program's own logger; start hands logging to client.so's loggers and stop hands it back before
 * unloading the library. Between the two, each updateNotifyStatus call has the device watch read
 * client.so and queues the messages with text.
 */
#include "notifier/notify.h"

#include <QDir>
#include <QString>

#include "bindings/clientrecords.h"
#include "model/telvaconfig.h"
#include "qel/appguard.h"
#include "qel/exception.h"
#include "qel/system.h"

namespace tarvello {

namespace {

const char* const ALERTPANE_LOG_PATH = "log";
const char* const ALERTPANE_LOG_FILENAME = "alertpane.log";
const char* const LOGGER_NAME = "alertpane";
const char* const CLIENT_LOGGER_NAME = "telvaclient";
const char* const CONFIG_LIBRARY = "config.so";
const char* const CLIENT_LIBRARY = "client.so";

}  // namespace

// fLoggerConfig starts at the fatal level, so until start only fatal entries reach the log file.
Notify::Notify(std::string installDir)
    : fInstallDir(std::move(installDir)),
      fOwnLogger(qel::Logger::getLogger(LOGGER_NAME)),
      fLogger(fOwnLogger),
      fLoggerConfig(LOGGER_NAME, qel::LOG_LEVEL_FATAL, qel::LOG_OUTPUT_FILE)
{
    createLogPath();
    fLoggerConfig.file = getLogPath() + ALERTPANE_LOG_FILENAME;
    fOwnLogger->configure(fLoggerConfig);
}

Notify::~Notify()
{
    // Called from the destructor, this runs Notify::stop even in a derived object, whose part is
    // already gone by then.
    stop();
}

std::vector<NotifyMessage> Notify::getNotifyMessages()
{
    if (!fLibClient.isLoaded())
        return {};
    return fWatch.collect(fLibClient, *fLogger);
}

void Notify::updateNotifyStatus()
{
    for (const NotifyMessage& message : getNotifyMessages()) {
        // Keeps the watch's id order; messages with neither text are dropped.
        if (message.hasMessage() || message.hasShutdown())
            fMessageQueue.push_back(message);
    }
}

void Notify::createLogPath()
{
    // Made directly, never through a shell: the path is the install
    // directory's, which the configuration names.
    QDir().mkpath(QString::fromStdString(getLogPath()));
}

std::string Notify::getLogPath() const
{
    return fInstallDir + ALERTPANE_LOG_PATH + "/";
}

void Notify::start()
{
    if (fRunning)
        return;
    try {
        createLogPath();
        readClientConfig();
        fLibClient.load(fInstallDir + CLIENT_LIBRARY);
        Url url;
        url.host = fClientConfig.alertPane.webHost;
        url.port = fClientConfig.alertPane.webPort;
        url.ssl = false;
        fLibClient.start(url);

        const ClientLoggerConfig& logs = fClientConfig.debug;
        takeClientLogger(CLIENT_LOGGER_NAME, logs.telvaClientFilename, logs.telvaClientLevel);
        fLogger = takeClientLogger(LOGGER_NAME, logs.alertPaneFilename, logs.alertPaneLevel);

        fMessageStatus.clear();
        fLogger->trace("Notify: <start> Client connected at: <" + url.url() + ">");
        // fRunning is set only once every step has passed, so a start that throws can be tried
        // again.
        fRunning = true;
    } catch (const qel::Exception& e) {
        fLogger->fatal("Notify: <start> Error: " + e.getMessage());
        // Nothing of a half-made start stays loaded or connected.
        fLibClient.unload();
        throw;
    }
}

void Notify::stop()
{
    if (!fRunning)
        return;
    // No logger of client.so may be in use once it is gone.
    qel::Logger::setLogger(LOGGER_NAME, fOwnLogger);
    // fLoggerConfig now holds the file and level the last start took from the configuration for
    // this logger, since takeClientLogger writes into it in place.
    fOwnLogger->configure(fLoggerConfig);
    fLogger = fOwnLogger;
    fLibClient.unload();
    fWatch.forgetDevices();
    fLogger->trace("Notify: <stop> Client disconnected");
    fMessageQueue.clear();
    fMessageStatus.clear();
    fRunning = false;
}

int Notify::exec()
{
    while (isRunning())
        qel::System::delay(1);
    return 0;
}

bool Notify::isRunning() const
{
    return fRunning;
}

qel::Logger* Notify::logger() const
{
    return fLogger;
}

void Notify::readClientConfig()
{
    try {
        fLibConfig.load(fInstallDir + CONFIG_LIBRARY);
        fLibConfig.openClientConfig();
        fLibConfig.getClientConfig(fClientConfig);
        fLibConfig.closeClientConfig();
    } catch (...) {
        // config.so is unloaded on failure too, and the error goes on to start.
        fLibConfig.unload();
        throw;
    }
    fLibConfig.unload();
}

qel::Logger* Notify::takeClientLogger(const char* name, const std::string& file, qel::LogLevel level)
{
    fLoggerConfig.file = getLogPath() + file;
    fLoggerConfig.level = level;
    qel::Logger* logger = fLibClient.logger(name);
    if (!logger)  // a library without one leaves the program's own in use
        logger = qel::Logger::getLogger(name);
    logger->configure(fLoggerConfig);
    return logger;
}

}  // namespace tarvello
