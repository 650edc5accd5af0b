#include "engine/devicetelva.h"

#include "engine/deviceid.h"
#include "qel/exception.h"
#include "qel/file.h"

namespace tarvello {

namespace {

constexpr const char* ENGINE_LOGGER = "devicetelva";

}  // namespace

DeviceTelvaTimer::DeviceTelvaTimer(DeviceTelva& engine) : fEngine(engine) {}

DeviceTelvaTimer::~DeviceTelvaTimer()
{
    stop();
}

void DeviceTelvaTimer::onTimer(qel::Timer&)
{
    fEngine.tick();
}

DeviceTelva::DeviceTelva(DeviceTelvaSetup setup)
    : fSetup(std::move(setup)),
      fClock(fSetup.clock ? fSetup.clock : std::make_shared<const EngineClock>()),
      log(qel::Logger::getLogger(ENGINE_LOGGER)),
      timer(*this)
{
}

DeviceTelva::~DeviceTelva()
{
    stop();
}

std::string DeviceTelva::installDirectory() const
{
    if (fSetup.installDirectory.empty())
        return TavConfig::getTarvelloPath();
    return qel::File::includePathDelimiter(fSetup.installDirectory);
}

void DeviceTelva::logError(const std::string& text) const
{
    if (log)
        log->error(text);
}

template <class Step>
void DeviceTelva::startStep(const char* failurePrefix, Step&& work)
{
    try {
        work();
    } catch (const qel::Exception& e) {
        if (log)
            log->fatal(failurePrefix + e.getMessage());
        throw;
    }
}

void DeviceTelva::start()
{
    if (isRunning())
        stop();
    {
        const std::lock_guard<std::mutex> lock(fLock);
        telvaData.clear();
    }
    const std::string directory = installDirectory();
    try {
        startStep("DeviceTelva: Error loading telva config: ", [&] {
            libConfig.load(directory + "config.so");
            loadTelvaConfig();
        });
        startStep("DeviceTelva: Error starting device manager: ", [&] {
            const std::lock_guard<std::mutex> driver(fDriverLock);
            libDevice.load(directory + "device.so");
            libDevice.start();
        });
        startStep("DeviceTelva: Error setting database: ", [&] {
            connectDataBase();
            store.beginTransaction();
            checkTables();
            loadDeviceList();
        });
        startStep("DeviceTelva: Error loading devices config: ", [&] { loadDevicesConfig(); });
        startStep("DeviceTelva: Error reading database: ", [&] { loadSettings(); });
        startEventLog();
        // The cycles make their own connection on the timer's thread.
        store.commit();
        store.close();
    } catch (...) {
        releaseAfterFailedStart();
        throw;
    }
    fDataBaseOpen = false;
    {
        const std::lock_guard<std::mutex> lock(fStopLock);
        fStopping = false;
        fFinished = false;
    }
    running = true;
    if (fSetup.tickInterval > 0)
        timer.start(fSetup.tickInterval);
}

void DeviceTelva::releaseAfterFailedStart() noexcept
{
    store.close();
    {
        const std::lock_guard<std::mutex> driver(fDriverLock);
        libDevice.unload();
    }
    libConfig.unload();
    const std::lock_guard<std::mutex> lock(fLock);
    telvaData.clear();
}

void DeviceTelva::stop()
{
    if (!isRunning())
        return;
    stopTimer();
    {
        const std::lock_guard<std::mutex> driver(fDriverLock);
        libDevice.stop();
    }
    {
        const std::lock_guard<std::mutex> lock(fLock);
        telvaData.clear();
        // The countdowns go with the devices, and the zeros they held.
        fZeroHolds.clear();
    }
    libConfig.unload();
    {
        const std::lock_guard<std::mutex> driver(fDriverLock);
        libDevice.unload();
    }
    running = false;
}

void DeviceTelva::stopTimer()
{
    if (!timer.isRunning()) {
        // Cycles ran on the caller's thread, if any: finish here.
        finishDataBase();
        return;
    }
    // The database belongs to the timer's thread, so the last cycle there
    // finishes it; then the thread ends.
    {
        std::unique_lock<std::mutex> lock(fStopLock);
        fStopping = true;
        timer.setInterval(0);
        fStopped.wait(lock, [this] { return fFinished; });
    }
    timer.stop();
}

bool DeviceTelva::isRunning() const
{
    return running;
}

void DeviceTelva::loadTelvaConfig()
{
    TelvaConfig loaded;
    libConfig.openTelvaConfig();
    libConfig.getTelvaConfig(loaded);
    libConfig.closeTelvaConfig();
    telvaConfig = loaded;
}

void DeviceTelva::loadDevicesConfig()
{
    struct Model {
        std::string id;
        int32_t family;
        int32_t model;
    };
    std::vector<Model> changed;
    {
        const std::lock_guard<std::mutex> lock(fLock);
        for (const auto& [id, data] : telvaData) {
            if (data.config.family != data.actualState.family || data.config.model != data.actualState.model)
                changed.push_back({id, data.actualState.family, data.actualState.model});
        }
    }
    // Reading the catalogue parses it: only a change of model pays for that.
    if (changed.empty())
        return;
    libConfig.openDevicesConfig();
    for (const Model& device : changed) {
        try {
            DeviceConfig record;
            libConfig.getDeviceConfig(record, device.family, device.model);
            {
                const std::lock_guard<std::mutex> lock(fLock);
                const auto entry = telvaData.find(device.id);
                if (entry != telvaData.end())
                    entry->second.config = record;
            }
            if (log)
                log->trace("DeviceTelva: <id=" + device.id + ">: Device config loaded from <devices.xml>:\n" +
                           record.toStr());
        } catch (...) {
            // The device keeps its record; the next change of model tries again.
        }
    }
    libConfig.closeDevicesConfig();
}

void DeviceTelva::connectDataBase()
{
    const std::string path = installDirectory() + "telva.db";
    try {
        store.open(path);
    } catch (const qel::Exception& e) {
        if (log)
            log->fatal("DeviceTelva: Error connecting <" + path + ">: " + e.getMessage());
        throw;
    }
}

void DeviceTelva::checkTables()
{
    const auto failed = [this](const std::string& table, const std::string& message) {
        logError("DeviceTelva: Error creating table <" + table + ">: " + message);
    };
    store.checkTableConfig(failed);
    store.checkTableDeviceList(failed);
    store.checkTableLog(failed);
}

void DeviceTelva::loadDeviceList()
{
    const std::map<std::string, Device> stored = store.deviceListDAO.list();
    {
        const std::lock_guard<std::mutex> lock(fLock);
        telvaData.clear();
        for (const auto& [id, device] : stored) {
            userNames[id] = device.userName;
            userProds[id] = device.userProd;
            TelvaData data;
            data.actualState = device;
            data.oldState = device;
            telvaData[id] = data;
        }
    }
    fStoredIdPcs.clear();
    for (const auto& [id, device] : stored) {
        fStoredIdPcs[id] = device.idPc;
        loadHistory(id);
    }
}

void DeviceTelva::loadHistory(const std::string& id)
{
    const std::vector<LogEntry> events = store.eventLogDAO.list(id);
    const std::vector<LogEntry> hours = store.hourLogDAO.list(id);
    const std::vector<LogEntry> days = store.dayLogDAO.list(id);
    const std::vector<LogEntry> months = store.monthLogDAO.list(id);
    const std::lock_guard<std::mutex> lock(fLock);
    eventLogs.load(id, events);
    hourLogs.load(id, hours);
    dayLogs.load(id, days);
    monthLogs.load(id, months);
}

void DeviceTelva::loadSettings()
{
    const TavConfig tav = store.tavCfgDAO.get("1");
    const NotifyConfig notify = store.notifyCfgDAO.get("1");
    const std::vector<std::string> ids = trackedIds();
    std::map<std::string, DeviceMailCfg> mails;
    std::map<std::string, DeviceEventApp> apps;
    std::map<std::string, DeviceDialCfg> dials;
    std::map<std::string, DeviceShutCfg> shuts;
    std::map<std::string, DeviceSchedule> plans;
    for (const std::string& id : ids) {
        mails[id] = store.mailCfgDAO.get(id);
        apps[id] = store.eventAppDAO.get(id);
        dials[id] = store.dialerCfgDAO.get(id);
        shuts[id] = store.shutCfgDAO.get(id);
        plans[id] = store.scheduleDAO.get(id);
    }
    int detect = 0;
    {
        // Settings given while the engine was stopped, or that a stop could
        // not store, are newer than the rows and still wait to be stored.
        const std::lock_guard<std::mutex> lock(fLock);
        const auto keepNewer = [this](RequestKind kind, const std::string& id, auto& kept, const auto& stored) {
            if (!pending.contains(kind, id))
                kept = stored;
        };
        keepNewer(RequestKind::TavConfig, {}, tavConfig, tav);
        keepNewer(RequestKind::NotifyConfig, {}, notifyCfg, notify);
        for (const std::string& id : ids) {
            keepNewer(RequestKind::MailCfg, id, mailCfgs[id], mails[id]);
            keepNewer(RequestKind::EventApp, id, eventApps[id], apps[id]);
            keepNewer(RequestKind::DialCfg, id, dialCfgs[id], dials[id]);
            keepNewer(RequestKind::ShutCfg, id, shutCfgs[id], shuts[id]);
            keepNewer(RequestKind::Schedule, id, schedules[id], plans[id]);
        }
        detect = static_cast<int>(tavConfig.detect);
    }
    const std::lock_guard<std::mutex> driver(fDriverLock);
    libDevice.discoveryStatus(detect);
}

void DeviceTelva::startEventLog()
{
    for (const std::string& id : trackedIds()) {
        LogEntry newest;
        {
            const std::lock_guard<std::mutex> lock(fLock);
            const std::vector<LogEntry> rows = eventLogs.rows(id);
            if (rows.empty() || rows.back().event == LogEvent::EngineStopped)
                continue;
            newest = rows.back();
        }
        // The run that wrote it ended without a stop row: this is its stop.
        newest.event = LogEvent::EngineStopped;
        updateLog(store.eventLogDAO, eventLogs, {newest});
    }
    updateLog(store.eventLogDAO, eventLogs, trackedDeviceRows(LogEvent::EngineStarted));
    eventLogStale = true;
}

qel::Logger* DeviceTelva::logger(const char* name)
{
    const std::string wanted = name ? name : "";
    if (isRunning() && wanted != ENGINE_LOGGER) {
        const std::lock_guard<std::mutex> driver(fDriverLock);
        return libDevice.logger(wanted.c_str());
    }
    return qel::Logger::getLogger(wanted);
}

std::vector<std::string> DeviceTelva::countDevices()
{
    return trackedIds();
}

std::map<std::string, Device> DeviceTelva::devices()
{
    std::map<std::string, Device> snapshots;
    const std::lock_guard<std::mutex> lock(fLock);
    for (const auto& [id, data] : telvaData)
        snapshots.emplace(id, data.actualState);
    return snapshots;
}

Device DeviceTelva::device(const char* id)
{
    checkDeviceId(id);
    const std::lock_guard<std::mutex> lock(fLock);
    const auto entry = telvaData.find(id);
    if (entry == telvaData.end())
        throw qel::NotFoundException("Device id <" + std::string(id) + "> not found.");
    return entry->second.actualState;
}

std::vector<LogEntry> DeviceTelva::cachedRows(const char* id, const HistoryCache& cache, const char* table) const
{
    checkDeviceId(id);
    try {
        const std::lock_guard<std::mutex> lock(fLock);
        return cache.rows(id);
    } catch (const std::exception&) {
        throw qel::NotFoundException(std::string("Falha na leitura da tabela ") + table);
    }
}

std::vector<LogEntry> DeviceTelva::deviceLog(const char* id)
{
    return cachedRows(id, eventLogs, "EVENTLOG");
}

std::vector<LogEntry> DeviceTelva::deviceLogHour(const char* id)
{
    return cachedRows(id, hourLogs, "HISTLOGHOUR");
}

std::vector<LogEntry> DeviceTelva::deviceLogDay(const char* id)
{
    return cachedRows(id, dayLogs, "HISTLOGDAY");
}

std::vector<LogEntry> DeviceTelva::deviceLogMonth(const char* id)
{
    return cachedRows(id, monthLogs, "HISTLOGMONTH");
}

TavConfig DeviceTelva::tarvelloConfig()
{
    const std::lock_guard<std::mutex> lock(fLock);
    return tavConfig;
}

void DeviceTelva::updTarvelloConfig(TavConfig* cfg)
{
    try {
        if (cfg == nullptr)
            throw qel::NullPointerException("No general settings.");
        int detect = 0;
        {
            const std::lock_guard<std::mutex> lock(fLock);
            pending.add(RequestKind::TavConfig);
            tavConfig = *cfg;
            detect = static_cast<int>(tavConfig.detect);
        }
        const std::lock_guard<std::mutex> driver(fDriverLock);
        libDevice.discoveryStatus(detect);
    } catch (...) {
        throw qel::NotFoundException("Falha ao gravar na tabela TAVCFG");
    }
}

NotifyConfig DeviceTelva::notifyConfig()
{
    const std::lock_guard<std::mutex> lock(fLock);
    return notifyCfg;
}

void DeviceTelva::updNotifyConfig(NotifyConfig* cfg)
{
    try {
        if (cfg == nullptr)
            throw qel::NullPointerException("No notification settings.");
        const std::lock_guard<std::mutex> lock(fLock);
        pending.add(RequestKind::NotifyConfig);
        notifyCfg = *cfg;
    } catch (...) {
        throw qel::NotFoundException("Falha ao gravar na tabela NOTIFYCFG");
    }
}

std::vector<std::string> DeviceTelva::trackedIds() const
{
    std::vector<std::string> ids;
    const std::lock_guard<std::mutex> lock(fLock);
    for (const auto& entry : telvaData)
        ids.push_back(entry.first);
    return ids;
}

}  // namespace tarvello
