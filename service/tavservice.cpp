#include "service/tavservice.h"

#include <exception>
#include <filesystem>
#include <iterator>
#include <system_error>
#include <utility>

#include "bindings/shutdownstands.h"
#include "qel/appguard.h"
#include "qel/exception.h"
#include "qel/file.h"
#include "qel/net/httpconfig.h"
#include "qel/net/httpserver.h"
#include "qel/string.h"
#include "service/descriptorlimit.h"

namespace tarvello {

namespace {

constexpr const char* SERVICE_LOGGER = "tavsvc";
constexpr const char* CONFIG_LIBRARY = "config.so";
constexpr const char* ENGINE_LIBRARY = "telva.so";
constexpr const char* WEB_FOLDER = "web";
// The engine's loggers, set from the three pairs of the [debug] part in this
// order; the service's own logger shares the first pair.
constexpr const char* ENGINE_LOGGERS[] = {"devicetelva", "devicemanager", "wirelink"};

// A null or empty host is this computer.
std::string targetOf(const char* host)
{
    return host && *host ? host : WebServer::LOCAL_HOST;
}

bool isLocal(const char* host)
{
    return targetOf(host) == WebServer::LOCAL_HOST;
}

std::string numberText(int number)
{
    return qel::String::intToStr(static_cast<long long>(number));
}

std::string idText(const char* id)
{
    return id ? id : "empty";
}

// The host, and the device, an operation's trace line names.
std::string about(const char* host)
{
    return "<host=" + targetOf(host) + ">";
}

std::string about(const char* host, const char* id)
{
    return "<host=" + targetOf(host) + ", deviceId=" + idText(id) + ">";
}

// The log lines of one operation: "TavService: <name> " and the text. The
// warnings and failures of an operation that a client's request runs go
// through the server's cap of request lines, per operation, level and what
// the request is about (its device), so that a request repeated by the
// thousand writes a few lines and a count. Trace lines, written only when an
// administrator asks for every step, are not capped.
class OperationLog {
public:
    OperationLog(qel::Logger* logger, const char* name)
        : fLogger(logger), fPrefix(std::string("TavService: <") + name + "> ")
    {
    }

    // The lines of an operation a request runs about `subject` (a device id,
    // the computer for its general settings), one of many `subjects`
    // ("devices") as a count line names them.
    OperationLog(qel::Logger* logger, const char* name, RequestLog& requestLog, std::string subject,
                 const char* subjects)
        : OperationLog(logger, name)
    {
        fRequestLog = &requestLog;
        fSubject = std::move(subject);
        fSubjects = subjects;
    }

    void trace(const std::string& text) const
    {
        if (fLogger)
            fLogger->trace(fPrefix + text);
    }

    void warning(const std::string& text) const
    {
        if (fRequestLog)
            fRequestLog->write({qel::LOG_LEVEL_WARNING, fPrefix, "warnings about", fSubjects}, fSubject,
                               fPrefix + text);
        else if (fLogger)
            fLogger->warning(fPrefix + text);
    }

    void fatal(const std::string& text) const
    {
        if (fRequestLog)
            fRequestLog->write({qel::LOG_LEVEL_FATAL, fPrefix, "failures about", fSubjects}, fSubject,
                               fPrefix + text);
        else if (fLogger)
            fLogger->fatal(fPrefix + text);
    }

    // Runs the work; a qel::Exception is logged as FATAL with the error text
    // and thrown on.
    template <class Work>
    auto guard(Work&& work, const char* errorText = "Error: ") const
    {
        try {
            return work();
        } catch (const qel::Exception& e) {
            fatal(errorText + e.getMessage());
            throw;
        }
    }

private:
    qel::Logger* const fLogger;
    const std::string fPrefix;
    RequestLog* fRequestLog = nullptr;
    std::string fSubject;
    std::string fSubjects;
};

std::string installDirectoryOf(const TavServiceSetup& setup)
{
    return qel::File::includePathDelimiter(setup.installDirectory.empty() ? TavConfig::getTarvelloPath()
                                                                          : setup.installDirectory);
}

std::shared_ptr<ServiceLibraries> librariesOf(const TavServiceSetup& setup)
{
    return setup.libraries ? setup.libraries : std::make_shared<LoadedLibraries>();
}

qel::LoggerConfig fileLogger(const char* name, const std::string& file, qel::LogLevel level)
{
    qel::LoggerConfig config(name, level, qel::LOG_OUTPUT_FILE);
    config.file = file;
    return config;
}

bool sameLoggerSettings(const TelvaLoggerConfig& a, const TelvaLoggerConfig& b)
{
    return a.deviceTelvaFilename == b.deviceTelvaFilename && a.deviceTelvaLevel == b.deviceTelvaLevel &&
           a.deviceManagerFilename == b.deviceManagerFilename && a.deviceManagerLevel == b.deviceManagerLevel &&
           a.wirelinkFilename == b.wirelinkFilename && a.wirelinkLevel == b.wirelinkLevel;
}

// The engine's settings generation; none when it cannot tell it (an engine
// that is not loaded, or one that has no such entry point).
std::optional<int64_t> settingsGenerationOf(ServiceLibraries& libraries)
{
    try {
        return libraries.settingsGeneration();
    } catch (...) {
        return std::nullopt;
    }
}

// The engine's record of each device.
template <class Record>
std::map<std::string, Record> readEach(TelvaManagerBase& engine, const std::vector<std::string>& ids,
                                       Record (TelvaManagerBase::*read)(const char*))
{
    std::map<std::string, Record> records;
    for (const std::string& id : ids)
        records[id] = (engine.*read)(id.c_str());
    return records;
}

template <class Record>
void replaceEach(std::map<std::string, Record>& kept, std::map<std::string, Record>&& read)
{
    for (auto& [id, record] : read)
        kept[id] = std::move(record);
}

}  // namespace

TavTimer::TavTimer(TavService* owner) : fOwner(owner) {}

TavTimer::~TavTimer()
{
    stop();
}

void TavTimer::onTimer(qel::Timer&)
{
    fOwner->onTimer();
}

TavService::TavService(TavServiceSetup setup)
    : fInstallDirectory(installDirectoryOf(setup)),
      fLogDirectory(qel::File::includePathDelimiter(fInstallDirectory + LOG_PATH)),
      fLibraries(librariesOf(setup)),
      fRefreshIntervalMs(setup.refreshIntervalMs),
      fTimer(this),
      fWebServer(this)
{
    createLogPath();
    // Until the engine configuration is read, only failures are written.
    fLoggerConfig = fileLogger(SERVICE_LOGGER, fLogDirectory + LOG_FILENAME, qel::LOG_LEVEL_FATAL);
    fLogger = qel::Logger::getLogger(SERVICE_LOGGER);
    fLogger.load()->configure(fLoggerConfig);

    qel::HttpServerConfig web;
    web.setDocumentRoot(fInstallDirectory + WEB_FOLDER);
    web.setEnableDirectoryListing(false);
    fWebServer.configure(web);
}

TavService::~TavService()
{
    stop();
}

std::string TavService::getLogPath() const
{
    return fLogDirectory;
}

void TavService::createLogPath()
{
    // A library call, never a shell: the path may hold any character.
    std::error_code ignored;
    std::filesystem::create_directories(fLogDirectory, ignored);
}

void TavService::configureLoggers()
{
    const TelvaLoggerConfig& debug = fTelvaConfig.debug;
    fLoggerConfig = fileLogger(SERVICE_LOGGER, fLogDirectory + debug.deviceTelvaFilename, debug.deviceTelvaLevel);
    logger()->configure(fLoggerConfig);
    const qel::LoggerConfig engineSettings[] = {
        fileLogger(ENGINE_LOGGERS[0], fLogDirectory + debug.deviceTelvaFilename, debug.deviceTelvaLevel),
        fileLogger(ENGINE_LOGGERS[1], fLogDirectory + debug.deviceManagerFilename, debug.deviceManagerLevel),
        fileLogger(ENGINE_LOGGERS[2], fLogDirectory + debug.wirelinkFilename, debug.wirelinkLevel),
    };
    for (size_t i = 0; i < fEngineLoggers.size(); ++i) {
        if (fEngineLoggers[i])
            fEngineLoggers[i]->configure(engineSettings[i]);
    }
}

void TavService::takeEngineLoggers()
{
    // An engine that has no logger to give keeps its own settings.
    for (size_t i = 0; i < fEngineLoggers.size(); ++i)
        fEngineLoggers[i] = engine().logger(ENGINE_LOGGERS[i]);
}

void TavService::readConfiguration()
{
    const std::lock_guard<std::mutex> oneAtATime(fRefreshLock);
    readConfigurationNow();
}

void TavService::readConfigurationNow()
{
    TelvaConfig read;
    try {
        ConfigManagerBase& config = fLibraries->config();
        config.openTelvaConfig();
        config.getTelvaConfig(read);
        config.closeTelvaConfig();
    } catch (...) {
        // The levels in force stay; config.so writes in its own log what
        // it could not read.
        return;
    }
    // Setting a logger costs little, but a read that changed nothing has
    // nothing to do.
    if (sameLoggerSettings(read.debug, fTelvaConfig.debug))
        return;
    fTelvaConfig.debug = read.debug;
    configureLoggers();
}

template <class Record>
void TavService::takeEngineSettings(SettingsMap<Record>& settings, const std::string& id,
                                    DeviceSettingsRead<Record> read, const char* errorText)
{
    {
        std::lock_guard<std::mutex> guard(fDataLock);
        const auto kept = settings.find(id);
        if (kept != settings.end() && !kept->second.id.empty())
            return;
    }
    const OperationLog log(logger(), "start");
    Record record = log.guard([&] { return (engine().*read)(id.c_str()); }, errorText);
    std::lock_guard<std::mutex> guard(fDataLock);
    settings[id] = std::move(record);
}

void TavService::startService()
{
    const OperationLog log(logger(), "start");
    ServiceLibraries& libraries = *fLibraries;

    log.guard([&] { libraries.loadConfig(fInstallDirectory + CONFIG_LIBRARY); });
    log.guard([&] {
        ConfigManagerBase& config = libraries.config();
        config.openTelvaConfig();
        TelvaConfig read;
        config.getTelvaConfig(read);
        config.closeTelvaConfig();
        fTelvaConfig = read;
    });
    configureLoggers();
    if (const std::optional<std::string> shortage =
            DescriptorLimit::raiseForConnections(qel::HttpServer::connectionDescriptors()))
        log.warning(*shortage);
    // Before the engine starts: a port another program holds ends the start
    // before the UPS or the database is touched.
    const unsigned int port = fTelvaConfig.web.tcpPort;
    qel::HttpListener listener = bindListener(port);

    if (fTelvaConfig.general.telvaEnable) {
        log.guard([&] {
            libraries.loadEngine(fInstallDirectory + ENGINE_LIBRARY);
            if (engine().isRunning())
                return;
            // Before the start, so that the engine's own start is logged;
            // again after it, since the driver's loggers live in the driver
            // library, which the engine loads as it starts. The loggers
            // taken then are the ones each configuration read sets.
            takeEngineLoggers();
            configureLoggers();
            engine().start();
            takeEngineLoggers();
            configureLoggers();
        });
    }
    fLogger = qel::Logger::getLogger(SERVICE_LOGGER);

    // Before the settings are copied: a take-up of the stored ones after
    // this read is followed by a refresh.
    fSettingsGeneration = settingsGenerationOf(libraries);
    // With the engine switched off its library is not loaded, so this is
    // where the start ends.
    TavConfig general = log.guard([&] { return engine().tarvelloConfig(); }, "Error getting Tarvello configuration: ");
    NotifyConfig notify = log.guard([&] { return engine().notifyConfig(); }, "Error getting Notify configuration: ");
    {
        std::lock_guard<std::mutex> guard(fDataLock);
        fTavConfig = general;
        fNotifyConfig = notify;
    }

    std::map<std::string, Device> devices;
    try {
        devices = engine().devices();
    } catch (...) {
        // Known devices then get their settings on the next start.
    }
    for (const auto& device : devices) {
        const std::string& id = device.first;
        takeEngineSettings(fMailCfgs, id, &TelvaManagerBase::devMailConfig, "Error getting email configuration: ");
        takeEngineSettings(fEventApps, id, &TelvaManagerBase::devEventApp, "Error getting event app: ");
        takeEngineSettings(fDialCfgs, id, &TelvaManagerBase::devDialerConfig, "Error getting dialer configuration: ");
        takeEngineSettings(fShutCfgs, id, &TelvaManagerBase::devShutdownConfig,
                           "Error getting shutdown configuration: ");
        takeEngineSettings(fSchedules, id, &TelvaManagerBase::devSchedule, "Error getting schedule configuration: ");
    }

    // The server has the service begin serving before its port accepts.
    try {
        log.guard([&] { fWebServer.start(std::move(listener)); });
    } catch (...) {
        endServing();
        fWebServer.clearData();
        throw;
    }
    if (port == 0) {
        // The system chose the port: the record taken before the bind names 0.
        std::lock_guard<std::mutex> guard(fDataLock);
        fComputers.insert_or_assign(fWebServer.ip(), fWebServer.version());
    }
    fTimer.start(fRefreshIntervalMs);
    log.trace("Server up: <port = " + qel::String::intToStr(static_cast<long long>(port)) + ">.");
    // At the shipped level, so that the log shows where each run begins.
    log.warning(std::string("Tarvello ") + WebServer::MON_VERSION + " started, serving port " +
                qel::String::intToStr(static_cast<long long>(fWebServer.port())) + ".");
}

qel::HttpListener TavService::bindListener(unsigned int port)
{
    try {
        return qel::HttpListener(port);
    } catch (const qel::Exception& e) {
        // Nothing has started, and the log file is most likely the one of the
        // instance that holds the port, whose reader would take these lines
        // for its own: this start's failure goes to standard error alone.
        qel::LoggerConfig toStandardError = fLoggerConfig;
        toStandardError.output = qel::LOG_OUTPUT_CONSOLE;
        logger()->configure(toStandardError);
        OperationLog(logger(), "start").fatal("Error: " + e.getMessage());
        throw;
    }
}

void TavService::stopService()
{
    fLogger = qel::Logger::getLogger(SERVICE_LOGGER);
    {
        // The refresh may be setting the levels from a configuration read.
        const std::lock_guard<std::mutex> oneAtATime(fRefreshLock);
        logger()->configure(fLoggerConfig);
    }
    fTimer.stop();
    // Also empties the data cache.
    fWebServer.stop();
    {
        // The engine may come back with other libraries.
        const std::lock_guard<std::mutex> oneAtATime(fRefreshLock);
        fCatalogue.clear();
        fEngineLoggers.fill(nullptr);
    }
    OperationLog(logger(), "stop").trace("Server is down.");
    endServing();
}

void TavService::beginServing()
{
    setRunning(true);
    addComputerList(fWebServer.version());
    onTimer();
}

void TavService::endServing()
{
    {
        // A later start adds this computer's record afresh.
        std::lock_guard<std::mutex> guard(fDataLock);
        fComputers.clear();
    }
    setRunning(false);
}

void TavService::setRunning(bool running)
{
    {
        std::lock_guard<std::mutex> guard(fDataLock);
        fRunning = running;
    }
    fRunningChanged.notify_all();
}

void TavService::start()
{
    if (isRunning())
        return;
    createLogPath();
    startService();
}

void TavService::stop()
{
    if (!isRunning())
        return;
    stopService();
    // The engine stores what it still can and names what it cannot.
    fLibraries->unload();
    OperationLog(logger(), "stop").warning("Tarvello stopped.");
}

int TavService::exec()
{
    std::unique_lock<std::mutex> guard(fDataLock);
    fRunningChanged.wait(guard, [this] { return !fRunning; });
    return 0;
}

bool TavService::isRunning() const
{
    return fRunning;
}

qel::Logger* TavService::logger()
{
    return fLogger;
}

void TavService::addComputerList(const Computer& computer)
{
    std::lock_guard<std::mutex> guard(fDataLock);
    if (fRunning)
        fComputers.emplace(computer.ip, computer);
}

std::map<std::string, Computer> TavService::getComputerList()
{
    std::lock_guard<std::mutex> guard(fDataLock);
    return fRunning ? fComputers : std::map<std::string, Computer>();
}

const DeviceConfig& TavService::catalogueRecord(const std::string& id, const Device& device)
{
    auto known = fCatalogue.find(id);
    if (known == fCatalogue.end() || known->second.family != device.family || known->second.model != device.model)
        known = fCatalogue.insert_or_assign(id, engine().config(id.c_str())).first;
    return known->second;
}

template <class Read>
bool TavService::refreshRead(const std::string& id, std::string_view step, Read&& read)
{
    std::optional<std::string> line;
    bool worked = true;
    try {
        read();
        line = fRefreshFailures.succeeded(id, step);
    } catch (const qel::Exception& e) {
        worked = false;
        line = fRefreshFailures.failed(id, step, e.getMessage());
    } catch (const std::exception& e) {
        worked = false;
        line = fRefreshFailures.failed(id, step, e.what());
    } catch (...) {
        worked = false;
        line = fRefreshFailures.failed(id, step, "unknown error");
    }
    qel::Logger* const log = logger();
    if (line && log) {
        if (worked)
            log->warning(*line);
        else
            log->error(*line);
    }
    return worked;
}

void TavService::followEngineSettings()
{
    const std::optional<int64_t> generation = settingsGenerationOf(*fLibraries);
    if (!generation || generation == fSettingsGeneration)
        return;
    uint64_t writesBefore = 0;
    {
        std::lock_guard<std::mutex> guard(fDataLock);
        writesBefore = fSettingsWrites;
    }
    TavConfig general;
    NotifyConfig notify;
    SettingsMap<DeviceMailCfg> mails;
    SettingsMap<DeviceEventApp> eventApps;
    SettingsMap<DeviceDialCfg> dials;
    SettingsMap<DeviceShutCfg> policies;
    SettingsMap<DeviceSchedule> schedules;
    try {
        TelvaManagerBase& telva = engine();
        general = telva.tarvelloConfig();
        notify = telva.notifyConfig();
        // Listed after the generation was read: the stored devices the
        // engine took up with the settings are among them.
        const std::vector<std::string> ids = telva.countDevices();
        mails = readEach(telva, ids, &TelvaManagerBase::devMailConfig);
        eventApps = readEach(telva, ids, &TelvaManagerBase::devEventApp);
        dials = readEach(telva, ids, &TelvaManagerBase::devDialerConfig);
        policies = readEach(telva, ids, &TelvaManagerBase::devShutdownConfig);
        schedules = readEach(telva, ids, &TelvaManagerBase::devSchedule);
    } catch (...) {
        // The next refresh reads them again.
        return;
    }
    std::lock_guard<std::mutex> guard(fDataLock);
    // A write answered meanwhile may be newer than what was read: the next
    // refresh reads again.
    if (fSettingsWrites != writesBefore)
        return;
    fTavConfig = general;
    fNotifyConfig = notify;
    for (auto& [id, mail] : mails) {
        // The mail test flag is the service's own; the engine never has it.
        const auto kept = fMailCfgs.find(id);
        if (kept != fMailCfgs.end())
            mail.test = kept->second.test;
    }
    replaceEach(fMailCfgs, std::move(mails));
    replaceEach(fEventApps, std::move(eventApps));
    replaceEach(fDialCfgs, std::move(dials));
    replaceEach(fShutCfgs, std::move(policies));
    replaceEach(fSchedules, std::move(schedules));
    fSettingsGeneration = generation;
}

void TavService::onTimer()
{
    // The engine answers each read under its own lock; the entries are built
    // here, outside every lock, and the data cache is locked only to take
    // them, so a REST read never waits for the engine.
    const std::lock_guard<std::mutex> oneAtATime(fRefreshLock);
    if (++fRefreshes % CONFIGURATION_READ_REFRESHES == 0)
        readConfigurationNow();
    // Before the policies go into the entries below.
    followEngineSettings();
    const uint64_t read = fWebServer.nextRead();
    std::map<std::string, Device> devices;
    const bool listed = refreshRead({}, "listing the devices", [&] { devices = engine().devices(); });

    // A read that fails leaves the entry without what it reads; the next
    // refresh tries again.
    std::map<std::string, TelvaData> entries;
    for (auto& [id, device] : devices) {
        TelvaData& entry = entries[id];
        refreshRead(id, "reading the device's countdown",
                    [&] { entry.actualRegressive = engine().counter(id.c_str()); });
        // Reading the catalogue costs the driver a file; a device's record
        // is read again only when its model changes.
        refreshRead(id, "reading the device's catalogue record",
                    [&] { entry.config = catalogueRecord(id, device); });
        // Only the ids of the list are needed after this.
        entry.actualState = std::move(device);
    }
    if (listed) {
        for (auto known = fCatalogue.begin(); known != fCatalogue.end();)
            known = devices.count(known->first) ? std::next(known) : fCatalogue.erase(known);
        fRefreshFailures.forgetUnlisted(devices);
    }
    {
        const std::lock_guard<std::mutex> showing(fPolicyShownLock);
        {
            std::lock_guard<std::mutex> guard(fDataLock);
            for (auto& [id, entry] : entries) {
                const auto policy = fShutCfgs.find(id);
                if (policy != fShutCfgs.end())
                    entry.shutCfg = policy->second;
            }
        }

        // This computer under the loopback address and its own. A failed list
        // keeps the devices of the last refresh; a device the engine no longer
        // lists leaves the cache.
        fWebServer.updateHosts({WebServer::LOCAL_HOST, fWebServer.ip()}, fWebServer.version(),
                               listed ? std::make_optional(std::move(entries)) : std::nullopt, read);
    }
    // The refresh runs anyway; the counts of request lines ride on it, once a
    // policy write no longer waits for it.
    fWebServer.flushRequestLog();
}

template <class Call>
void TavService::command(const char* operation, const std::string& traceText, const char* host, const char* id,
                         Call call)
{
    const OperationLog log(logger(), operation, fWebServer.requestLog(), idText(id), "devices");
    log.trace(traceText);
    if (!isLocal(host))
        return;
    std::exception_ptr answer;
    try {
        call(engine());
    } catch (const ShutdownStands& e) {
        // The engine's answer, not its failure: the shutdown goes on.
        log.warning(traceText + ": " + e.getMessage());
        answer = std::current_exception();
    } catch (const qel::Exception& e) {
        log.fatal("Error: " + e.getMessage());
        answer = std::current_exception();
    }
    // Whatever the engine answered, what it did shows in the next read.
    showDevice(id);
    if (answer)
        std::rethrow_exception(answer);
}

void TavService::showDevice(const char* id)
{
    // Numbered before the reads, as the refresh numbers its own: a refresh
    // that read the engine before them never puts its copy back.
    const uint64_t read = fWebServer.nextRead();
    try {
        const Device state = engine().device(id);
        const Regressive countdown = engine().counter(id);
        fWebServer.showDeviceRead(id, state, countdown, read);
    } catch (...) {
        // The next refresh shows it.
    }
}

void TavService::delDevice(const char* host, const char* id)
{
    command("delDevice", "Delete Device " + about(host, id), host, id,
            [&](TelvaManagerBase& telva) { telva.deleteDevice(id); });
}

void TavService::putDeviceUser(const char* host, const char* id, const char* userName, const char* userProd)
{
    command("putDeviceUser", "User configuration " + about(host, id), host, id,
            [&](TelvaManagerBase& telva) { telva.changeUserDevice(id, userName, userProd); });
}

void TavService::putDeviceShutdown(const char* host, const char* id)
{
    command("putDeviceShutdown", "Manual Shutdown " + about(host, id), host, id,
            [&](TelvaManagerBase& telva) { telva.manualDevShutdown(id); });
}

void TavService::delDeviceShutdown(const char* host, const char* id)
{
    command("delDeviceShutdown", "Cancel Shutdown " + about(host, id), host, id,
            [&](TelvaManagerBase& telva) { telva.cancelDevShutdown(id); });
}

void TavService::putDeviceDischarge(const char* host, const char* id, int discharge)
{
    command("putDeviceDischarge", "Device discharge battery " + about(host, id), host, id,
            [&](TelvaManagerBase& telva) { telva.manualDevDischarge(id, discharge); });
}

void TavService::putDeviceSetICBattery(const char* host, const char* id, int icBattery)
{
    command("putDeviceSetICBattery", "Device IC Battery " + about(host, id), host, id,
            [&](TelvaManagerBase& telva) { telva.deviceSetICBattery(id, icBattery); });
}

void TavService::putDeviceSetLineSense(const char* host, const char* id, int lineSense)
{
    command("putDeviceSetLineSense", "Device Line Sense " + about(host, id), host, id,
            [&](TelvaManagerBase& telva) { telva.deviceSetLineSense(id, lineSense); });
}

void TavService::putDeviceProgDaskor(const char* host, const char* id, int status, int restart, long counter)
{
    command("putDeviceProgDaskor", "Device Daskor " + about(host, id), host, id,
            [&](TelvaManagerBase& telva) { telva.deviceProgDaskor(id, status, restart, counter); });
}

void TavService::putDeviceChangeColor(const char* host, const char* id, int red, int green, int blue, bool random)
{
    command("putChangeColor", "Change device LED Color " + about(host), host, id,
            [&](TelvaManagerBase& telva) { telva.changeColorDevice(id, red, green, blue, random); });
}

void TavService::putDeviceClearEvents(const char* host, const char* id)
{
    command("putClearEvents", "Clear device Events " + about(host), host, id, [&](TelvaManagerBase& telva) {
        telva.clearEventsDevice(id);
        // The engine has emptied its own copy already; the copy served here
        // goes at once too, so nobody reads back the history just cleared.
        std::lock_guard<std::mutex> guard(fDataLock);
        fEventApps.erase(id);
        ++fSettingsWrites;
    });
}

template <class Record>
Record TavService::readDeviceSettings(const SettingsMap<Record>& settings, const char* id) const
{
    std::lock_guard<std::mutex> guard(fDataLock);
    if (!fRunning)
        return Record();
    const auto kept = settings.find(id ? id : "");
    return kept != settings.end() ? kept->second : Record();
}

template <class Record>
std::optional<Record> TavService::writeDeviceSettings(const char* operation, const std::string& traceText,
                                                      const char* host, const char* id, const qel::JsonObject& body,
                                                      SettingsMap<Record>& settings,
                                                      DeviceSettingsStore<Record> store,
                                                      DeviceSettingsRead<Record> storedForm)
{
    const OperationLog log(logger(), operation, fWebServer.requestLog(), idText(id), "devices");
    log.trace(traceText);
    if (!isLocal(host))
        return std::nullopt;
    const std::string key = id ? id : "";
    return log.guard([&] {
        Record record;
        record.fromJson(body);
        // The engine stores the record under its own id: that is the device
        // the path names, whatever the body says.
        record.id = key;
        (engine().*store)(id, &record);
        if (storedForm)
            record = (engine().*storedForm)(id);
        std::lock_guard<std::mutex> guard(fDataLock);
        settings[key] = record;
        ++fSettingsWrites;
        return record;
    });
}

void TavService::showPolicy(const std::string& id, const DeviceShutCfg& policy)
{
    const std::lock_guard<std::mutex> showing(fPolicyShownLock);
    fWebServer.updatePolicy(id, policy);
}

template <class Record>
void TavService::writeSettings(const char* operation, const std::string& traceText, const char* host,
                               const qel::JsonObject& body, Record& kept, void (TelvaManagerBase::*store)(Record*))
{
    const OperationLog log(logger(), operation, fWebServer.requestLog(), WebServer::LOCAL_HOST, "computers");
    log.trace(traceText);
    if (!isLocal(host))
        return;
    log.guard([&] {
        Record record;
        record.fromJson(body);
        (engine().*store)(&record);
        std::lock_guard<std::mutex> guard(fDataLock);
        kept = record;
        ++fSettingsWrites;
    });
}

DeviceSchedule TavService::getDeviceSchedule(const char*, const char* id)
{
    return readDeviceSettings(fSchedules, id);
}

void TavService::putDeviceSetSchedule(const char* host, const char* id, qel::JsonObject body)
{
    // The engine arms a schedule in its own way and keeps the one it had
    // when it takes none (no off instant, a device away or starting up):
    // the reads answer what it really holds.
    writeDeviceSettings("putDeviceSetSchedule", "Put Device Schedule " + about(host, id), host, id, body, fSchedules,
                        &TelvaManagerBase::updDevSchedule, &TelvaManagerBase::devSchedule);
}

DeviceMailCfg TavService::getDeviceMailCfg(const char*, const char* id)
{
    return readDeviceSettings(fMailCfgs, id);
}

void TavService::postDeviceMailCfg(const char* host, const char* id, qel::JsonObject body)
{
    writeDeviceSettings("postDeviceMailCfg", "Posting Device Email " + about(host), host, id, body, fMailCfgs,
                        &TelvaManagerBase::updDevMailConfig);
}

DeviceEventApp TavService::getDeviceEventApp(const char*, const char* id)
{
    return readDeviceSettings(fEventApps, id);
}

void TavService::postDeviceEventApp(const char* host, const char* id, qel::JsonObject body)
{
    writeDeviceSettings("postDeviceEventApp", "Posting Device EventApp " + about(host), host, id, body, fEventApps,
                        &TelvaManagerBase::updDevEventApp);
}

DeviceDialCfg TavService::getDeviceDialCfg(const char*, const char* id)
{
    return readDeviceSettings(fDialCfgs, id);
}

void TavService::postDeviceDialCfg(const char* host, const char* id, qel::JsonObject body)
{
    writeDeviceSettings("postDeviceDialCfg", "Post Device Dialer " + about(host), host, id, body, fDialCfgs,
                        &TelvaManagerBase::updDevDialerConfig);
}

DeviceShutCfg TavService::getDeviceShutCfg(const char*, const char* id)
{
    return readDeviceSettings(fShutCfgs, id);
}

void TavService::postDeviceShutCfg(const char* host, const char* id, qel::JsonObject body)
{
    const std::optional<DeviceShutCfg> stored =
        writeDeviceSettings("postDeviceShutdown", "Post Device Shutdown " + about(host), host, id, body, fShutCfgs,
                            &TelvaManagerBase::updDevShutdownConfig);
    if (stored)
        showPolicy(stored->id, *stored);
}

TavConfig TavService::getTavCfg(const char*)
{
    std::lock_guard<std::mutex> guard(fDataLock);
    return fRunning ? fTavConfig : TavConfig();
}

void TavService::postTavCfg(const char* host, qel::JsonObject body)
{
    writeSettings("postTavCfg", "Change Tarvello options " + about(host), host, body, fTavConfig,
                  &TelvaManagerBase::updTarvelloConfig);
}

NotifyConfig TavService::getNotifyCfg(const char*)
{
    std::lock_guard<std::mutex> guard(fDataLock);
    return fRunning ? fNotifyConfig : NotifyConfig();
}

void TavService::postNotifyCfg(const char* host, qel::JsonObject body)
{
    writeSettings("postNotifyCfg", "Change Notify options " + about(host), host, body, fNotifyConfig,
                  &TelvaManagerBase::updNotifyConfig);
}

void TavService::setMailTest(const char* operation, const std::string& traceText, const char* id, uint32_t test)
{
    OperationLog(logger(), operation).trace(traceText);
    std::lock_guard<std::mutex> guard(fDataLock);
    fMailCfgs[id ? id : ""].test = test;
}

void TavService::putDeviceMailTest(const char* host, const char* id)
{
    setMailTest("putDeviceMailTest", "Setting email test " + about(host, id), id, 1);
}

void TavService::delDeviceMailTest(const char* host, const char* id)
{
    setMailTest("delDeviceMailTest", "Deleting email test " + about(host, id), id, 0);
}

std::vector<LogEntry> TavService::readLog(LogRead read, const char* id)
{
    // The engine keeps these lists under its own lock.
    return isRunning() ? (engine().*read)(id) : std::vector<LogEntry>();
}

std::vector<LogEntry> TavService::getDeviceLog(const char*, const char* id)
{
    return readLog(&TelvaManagerBase::deviceLog, id);
}

std::vector<LogEntry> TavService::getDeviceLogHour(const char*, const char* id)
{
    return readLog(&TelvaManagerBase::deviceLogHour, id);
}

std::vector<LogEntry> TavService::getDeviceLogDay(const char*, const char* id)
{
    return readLog(&TelvaManagerBase::deviceLogDay, id);
}

std::vector<LogEntry> TavService::getDeviceLogMonth(const char*, const char* id)
{
    return readLog(&TelvaManagerBase::deviceLogMonth, id);
}

DeviceConfig TavService::getDeviceConfig(int family, int model)
{
    const std::string modelText = "family=" + numberText(family) + ", model=" + numberText(model);
    const OperationLog log(logger(), "getDeviceConfig", fWebServer.requestLog(), modelText, "models");
    log.trace("Getting config for <" + modelText + ">");
    DeviceConfig record;
    const bool listed = log.guard([&] {
        ConfigManagerBase& config = fLibraries->config();
        config.openDevicesConfig();
        bool found = true;
        try {
            config.getDeviceConfig(record, family, model);
        } catch (const qel::Exception&) {
            // The catalogue is open, so it has no record of this model.
            found = false;
        } catch (...) {
            config.closeDevicesConfig();
            throw;
        }
        config.closeDevicesConfig();
        return found;
    });
    // An unknown model is the caller's question, not the service's failure:
    // no FATAL line for it.
    if (!listed)
        throw ModelNotListed("Device config not found. (family=" + numberText(family) + ", model=" +
                             numberText(model) + ")");
    return record;
}

}  // namespace tarvello
