/*
 * Starts and stops the device engine, opens and checks telva.db, loads the stored devices,
 * settings and history, and answers the interface's reads and settings writes from memory. start()
 * runs in a fixed order: configuration library, driver library, an optional database pass (tables,
 * device list, history), the device catalogue, the settings and the event-log rows; then it
 * commits, closes and starts the timer, whose cycles open their own connection. stop() has the
 * timer's thread finish the database, then stops and unloads both libraries. State shared with the
 * cycles is touched only under fLock, and driver calls only under fDriverLock, never with both
 * held. Failures that can repeat every cycle pass through failed() and worked(), so
 * LastingFailures decides which lines reach the log.
 */
#include "engine/devicetelva.h"

#include <algorithm>

#include "engine/databasefile.h"
#include "engine/deviceid.h"
#include "qel/appguard.h"
#include "qel/exception.h"
#include "qel/file.h"

namespace tarvello {

namespace {

// The engine's own logger name; logger() hands a request for this name to qel, never to the driver
// library.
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
      fSteps(log),
      store(fSetup.databaseLocking),
      timer(*this)
{
    // The store reports each step it takes; a failure text goes to failed() and a null one to
    // worked(), with an empty id, so store steps count as engine-wide lasting failures.
    store.setOutcomeReporter([this](const std::string& step, const std::string* failure) {
        if (failure)
            failed({}, step, *failure);
        else
            worked({}, step);
    });
}

DeviceTelva::~DeviceTelva()
{
    stop();
}

std::string DeviceTelva::installDirectory() const
{
    // An empty setup directory is looked up on every call; a given one gets a trailing delimiter,
    // so callers can append "telva.db" directly.
    if (fSetup.installDirectory.empty())
        return TavConfig::getTarvelloPath();
    return qel::File::includePathDelimiter(fSetup.installDirectory);
}

void DeviceTelva::logError(const std::string& text) const
{
    // The logger can be null; the line is then dropped.
    if (log)
        log->error(text);
}

void DeviceTelva::failed(const std::string& id, std::string_view step, const std::string& reason)
{
    // fFailures decides whether this failure yields a line; only then is it logged as an error.
    if (const std::optional<std::string> line = fFailures.failed(id, step, reason))
        logError(*line);
}

void DeviceTelva::worked(const std::string& id, std::string_view step)
{
    // A success is logged, as a warning, only when fFailures returns a line for it.
    if (const std::optional<std::string> line = fFailures.succeeded(id, step); line && log)
        log->warning(*line);
}

template <class Step>
void DeviceTelva::startStep(const char* failurePrefix, Step&& work)
{
    // A qel failure is logged as fatal with the step's prefix and rethrown unchanged, so start()'s
    // catch-all still releases what was loaded.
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
    // Starting a running engine restarts it.
    if (isRunning())
        stop();
    {
        const std::lock_guard<std::mutex> lock(fLock);
        // Cleared under the engine lock because interface reads walk telvaData.
        telvaData.clear();
    }
    const std::string directory = installDirectory();
    bool stored = false;
    try {
        startStep("DeviceTelva: Error loading telva config: ", [&] {
            libConfig.load(directory + "config.so");
            loadTelvaConfig();
        });
        startStep("DeviceTelva: Error starting device manager: ", [&] {
            // The driver lock is held across both the load and the start, so no interface call
            // reaches a half-started driver.
            const std::lock_guard<std::mutex> driver(fDriverLock);
            libDevice.load(directory + "device.so");
            libDevice.start();
        });
        // The devices and their countdowns do without the database: a
        // start that cannot have one runs without, and the cycles try again.
        // The file it opens is the one the cycles follow.
        store.forgetFile();
        // On false, stored stays false: tables, device list, history and event rows are skipped,
        // and loadSettings keeps what memory holds.
        stored = openDataBaseAtStart();
        if (stored) {
            // One transaction covers table checks, the device list and the event rows, committed
            // only after startEventLog.
            store.beginTransaction();
            checkTables();
            loadDeviceList();
        }
        // Runs after the device list, so stored devices whose model differs from their config
        // record get their catalogue record.
        startStep("DeviceTelva: Error loading devices config: ", [&] { loadDevicesConfig(); });
        startStep("DeviceTelva: Error reading database: ", [&] { loadSettings(stored); });
        if (stored) {
            startEventLog();
            // The cycles make their own connection on the timer's thread.
            store.commit();
            store.close();
        }
    } catch (...) {
        // Any failure, including those from the steps not wrapped by startStep, unloads what was
        // loaded and rethrows; running stays false.
        releaseAfterFailedStart();
        throw;
    }
    // The cycles start without a connection; after a start without the database, the first cycle
    // that opens it reads the stored settings.
    fDataBaseOpen = false;
    fReadSettingsOnOpen = !stored;
    {
        // Reset before the timer starts; a flag left set by the previous stop would end the next
        // stop's wait before the last cycle finished.
        const std::lock_guard<std::mutex> lock(fStopLock);
        fStopping = false;
        fFinished = false;
    }
    running = true;
    // An interval of 0 starts no timer; cycles then run only through tick().
    if (fSetup.tickInterval > 0)
        timer.start(fSetup.tickInterval);
}

void DeviceTelva::releaseAfterFailedStart() noexcept
{
    // The same teardown as stop() but for a half-done start: the store closes first, the driver
    // unloads under its lock, and the device data goes last.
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
    // Stopping a stopped engine does nothing, so the destructor after an explicit stop is
    // harmless.
    if (!isRunning())
        return;
    // The cycles end before the driver stops and the libraries unload, so no cycle calls into an
    // unloaded library.
    stopTimer();
    {
        const std::lock_guard<std::mutex> driver(fDriverLock);
        libDevice.stop();
    }
    {
        const std::lock_guard<std::mutex> lock(fLock);
        telvaData.clear();
        // The countdowns go with the devices, and the zeros they held with
        // the orders given at them: the next run knows of none.
        fZeroHolds.clear();
        fStandingOrders.clear();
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
    // Without a running timer, the cycles, if any, ran on the caller's thread, so the database is
    // finished here.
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
        // An interval of 0 brings the next cycle at once; the wait releases fStopLock until that
        // thread sets fFinished.
        timer.setInterval(0);
        fStopped.wait(lock, [this] { return fFinished; });
    }
    // Stopped only after the finish, so the last cycle is never cut off.
    timer.stop();
}

bool DeviceTelva::isRunning() const
{
    return running;
}

void DeviceTelva::loadTelvaConfig()
{
    // Read into a local, so a failure in the library leaves telvaConfig as it was.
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
            // A device whose reported family or model differs from its config record is queued:
            // config model 2, reported model 3 gives one catalogue lookup for family and model 3.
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
            // The catalogue is read without the engine lock; the lock is taken only to store the
            // record, and a device removed meanwhile is skipped.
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

bool DeviceTelva::openDataBaseAtStart()
{
    try {
        // connectDataBase has already logged the failure through failed(), so here it only becomes
        // false.
        connectDataBase(true);
        return true;
    } catch (const qel::Exception&) {
        return false;  // logged by the connection
    }
}

void DeviceTelva::connectDataBase(bool atStart)
{
    const std::string path = installDirectory() + "telva.db";
    try {
        // The checks run in order, and the first non-empty text is the damage: a file that is not
        // a plain file is never tested as SQLite.
        std::string damage = databasefile::notPlainFile(path);
        if (damage.empty())
            damage = databasefile::notSqliteFile(path);
        if (damage.empty()) {
            try {
                // After a try that found the file locked, the next try does not wait; otherwise it
                // waits up to a second.
                store.open(path, fDataBaseHeld ? TelvaStore::LockWait::None : TelvaStore::LockWait::Second);
                fDataBaseHeld = false;
                // At a start everything is checked anyway; only a later open records a file other
                // than the one before.
                const bool replaced = !atStart && store.openedAnotherFile();
                if (replaced)
                    takeAsReplaced();
                // The integrity check runs only at a start or on a replaced file, not on each
                // cycle's open.
                if (atStart || replaced)
                    damage = store.integrityProblem();
            } catch (const qel::Exception& e) {
                // Locked by another program is not damaged: tried again
                // later. Nor is a file the start opened and checked that a
                // cycle fails to open (out of file handles, say).
                fDataBaseHeld = TelvaStore::isLocked(e);
                // A lock, or any failed open outside a start, is rethrown to be tried again; only
                // a failed open at the start counts as damage.
                if (fDataBaseHeld || !atStart)
                    throw;
                damage = e.getMessage();
            }
        }
        if (!damage.empty()) {
            // Kept for whoever wants to look into it; the protection goes
            // on with a new, empty database.
            store.close();
            // The file is renamed with "damaged" and the clock time, and a new empty one is opened
            // at the path; a failure of that open goes to the outer catch.
            const std::string aside = databasefile::moveAside(path, "damaged", fClock->now());
            logError("DeviceTelva: The database <" + path + "> cannot be used (" + damage + "): it was moved to <" +
                     aside + "> and a new one was made.");
            store.open(path);
            // Found in place of the engine's own file, it was no damage of
            // that file's: the new one gets what the engine holds.
            if (!atStart && !fStoreHeldOnOpen && store.openedAnotherFile())
                takeAsReplaced();
        }
        // worked() and failed() use the same step text, so a success after failures can be paired
        // with them.
        worked({}, "connecting <" + path + ">");
    } catch (const qel::Exception& e) {
        // Closed before the rethrow, so a failed connect leaves no half-open connection.
        store.close();
        // Tried again every cycle.
        failed({}, "connecting <" + path + ">", e.getMessage());
        throw;
    }
}

void DeviceTelva::takeAsReplaced()
{
    logError("DeviceTelva: The database <" + installDirectory() +
             "telva.db> was removed or replaced while in use: the engine opens the file now there, or a new one, and "
             "stores the settings and devices it holds in it.");
    // The next cycle that opens the database stores the settings and devices held in memory.
    fStoreHeldOnOpen = true;
}

void DeviceTelva::checkTables()
{
    // A table that cannot be created is logged, not thrown, so the start goes on.
    const auto failed = [this](const std::string& table, const std::string& message) {
        logError("DeviceTelva: Error creating table <" + table + ">: " + message);
    };
    store.checkTableConfig(failed);
    store.checkTableDeviceList(failed);
    store.checkTableLog(failed);
}

void DeviceTelva::loadDeviceList()
{
    std::map<std::string, Device> stored;
    // A failed read leaves telvaData and the user texts as they were.
    if (!readTable(store.deviceListDAO.tableName(), [&] { stored = store.deviceListDAO.list(); }))
        return;  // the devices are met again as the driver reports them
    {
        const std::lock_guard<std::mutex> lock(fLock);
        telvaData.clear();
        for (const auto& [id, device] : stored) {
            // The user-text maps are overwritten per id, never cleared.
            userNames[id] = device.userName;
            userProds[id] = device.userProd;
            TelvaData data;
            // Both the actual and the old state start from the stored row.
            data.actualState = device;
            data.oldState = device;
            telvaData[id] = data;
        }
    }
    // Rebuilt from the rows just read, outside the engine lock, which guards neither it nor the
    // database.
    fStoredIdPcs.clear();
    for (const auto& [id, device] : stored) {
        fStoredIdPcs[id] = device.idPc;
        loadHistory(id);
    }
}

void DeviceTelva::loadHistory(const std::string& id)
{
    // The tables may hold up to a minute of rows past the retention, which
    // no read may serve.
    for (const RetainedTable& table : retainedTables(fClock->now())) {
        std::vector<LogEntry> rows;
        // An unreadable table skips only that table; the other history tables still load.
        if (!readTable(table.dao.tableName(), [&] { rows = table.dao.list(id); }))
            continue;
        const std::lock_guard<std::mutex> lock(fLock);
        table.cache.load(id, rows);
        // Rows up to the retention bound are dropped from the cache; with no bound, the cache
        // holds whatever the table gave.
        if (table.until)
            table.cache.prune(id, *table.until);
    }
}

template <class Read>
bool DeviceTelva::readTable(const std::string& table, Read&& read)
{
    try {
        read();
        worked({}, "reading table <" + table + ">");
        return true;
    } catch (const qel::Exception& e) {
        failed({}, "reading table <" + table + ">", e.getMessage());
        return false;
    }
}

void DeviceTelva::loadSettings(bool stored)
{
    // What a table cannot give keeps what is in memory, as do settings
    // given while the engine was stopped, or that a stop could not store:
    // they are newer than the rows and still wait to be stored.
    const auto keepNewer = [&](RequestKind kind, const std::string& id, auto& table, const std::string& key,
                               auto&& keep) {
        // The row type is whatever the table's get() returns, so one lambda serves every table.
        decltype(table.get(key)) row;
        if (!stored || !readTable(table.tableName(), [&] { row = table.get(key); }))
            return;
        const std::lock_guard<std::mutex> lock(fLock);
        // A pending write for this kind and id means memory is newer, so the row is ignored;
        // otherwise memory takes the row.
        if (!pending.supersedesStored(kind, id))
            keep(row);
    };
    // The general and notification settings live in a single row, keyed "1".
    keepNewer(RequestKind::TavConfig, {}, store.tavCfgDAO, "1", [&](const auto& row) { tavConfig = row; });
    keepNewer(RequestKind::NotifyConfig, {}, store.notifyCfgDAO, "1", [&](const auto& row) { notifyCfg = row; });
    // A device without a row keeps no record: the defaults a read answers
    // then were never a setting, and are not stored again as one.
    const auto keepRowOf = [&](RequestKind kind, const std::string& id, auto& table, auto& records) {
        keepNewer(kind, id, table, id, [&](const auto& row) {
            // A row with an empty id is the default get() answers for a missing row, so the device
            // gets no record.
            if (!row.id.empty())
                records[id] = row;
        });
    };
    // The ids are copied under the lock, so the loop reads the tables without holding it.
    for (const std::string& id : trackedIds()) {
        keepRowOf(RequestKind::MailCfg, id, store.mailCfgDAO, mailCfgs);
        keepRowOf(RequestKind::EventApp, id, store.eventAppDAO, eventApps);
        keepRowOf(RequestKind::DialCfg, id, store.dialerCfgDAO, dialCfgs);
        keepRowOf(RequestKind::ShutCfg, id, store.shutCfgDAO, shutCfgs);
        keepRowOf(RequestKind::Schedule, id, store.scheduleDAO, schedules);
    }
    // The generation moves only when the tables were read; a start without the database leaves it
    // unchanged.
    if (stored)
        ++fSettingsGeneration;
    int detect = 0;
    {
        const std::lock_guard<std::mutex> lock(fLock);
        // Copied under the engine lock and handed to the driver under the driver lock, never with
        // both held.
        detect = static_cast<int>(tavConfig.detect);
    }
    const std::lock_guard<std::mutex> driver(fDriverLock);
    libDevice.discoveryStatus(detect);
}

template <class Record>
void DeviceTelva::replaceUnlessPending(RequestKind kind, std::map<std::string, Record>& kept,
                                       std::map<std::string, Record> stored) const
{
    // Kept records with a pending write overwrite the stored ones; every other kept record is
    // replaced or dropped. Kept {A pending, B}, stored {B, C} gives A (kept), B (stored), C.
    for (const auto& [id, record] : kept) {
        if (pending.supersedesStored(kind, id))
            stored[id] = record;
    }
    kept = std::move(stored);
}

void DeviceTelva::loadConfig()
{
    std::map<std::string, DeviceMailCfg> mails;
    std::map<std::string, DeviceDialCfg> dials;
    std::map<std::string, DeviceShutCfg> shuts;
    std::map<std::string, DeviceEventApp> apps;
    // As at a start, a device without a row keeps no record.
    const auto addRow = [](auto& records, const std::string& id, const auto& row) {
        if (!row.id.empty())
            records[id] = row;
    };
    // Every row is collected into locals before the lock is taken, so a read that throws leaves
    // the held settings untouched.
    for (const auto& entry : store.deviceListDAO.list()) {
        const std::string& id = entry.first;
        addRow(mails, id, store.mailCfgDAO.get(id));
        addRow(dials, id, store.dialerCfgDAO.get(id));
        addRow(shuts, id, store.shutCfgDAO.get(id));
        addRow(apps, id, store.eventAppDAO.get(id));
    }
    const std::lock_guard<std::mutex> lock(fLock);
    replaceUnlessPending(RequestKind::MailCfg, mailCfgs, std::move(mails));
    replaceUnlessPending(RequestKind::DialCfg, dialCfgs, std::move(dials));
    replaceUnlessPending(RequestKind::ShutCfg, shutCfgs, std::move(shuts));
    replaceUnlessPending(RequestKind::EventApp, eventApps, std::move(apps));
    // Raised under the lock after the replacement, so a reader who sees the new value finds the
    // new records.
    ++fSettingsGeneration;
}

int64_t DeviceTelva::settingsGeneration() const
{
    return fSettingsGeneration;
}

void DeviceTelva::loadLog() {}
void DeviceTelva::loadHourLog() {}
void DeviceTelva::loadDayLog() {}
void DeviceTelva::loadMonthLog() {}

void DeviceTelva::stopEventLog()
{
    // The rows go through updateLog, which inserts them one at a time and adds the ones taken to
    // the cache.
    updateLog(store.eventLogDAO, eventLogs, trackedDeviceRows(LogEvent::EngineStopped));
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
    std::vector<LogEntry> starts = trackedDeviceRows(LogEvent::EngineStarted);
    {
        // A start in the second of a start row already written says nothing
        // new, and the table's key (device, second, event) would refuse it.
        const std::lock_guard<std::mutex> lock(fLock);
        starts.erase(std::remove_if(starts.begin(), starts.end(),
                                    [this](const LogEntry& row) { return eventLogs.holdsKeyOf(row); }),
                     starts.end());
    }
    updateLog(store.eventLogDAO, eventLogs, starts);
}

qel::Logger* DeviceTelva::logger(const char* name)
{
    // A null name is treated as the empty name.
    const std::string wanted = name ? name : "";
    // While the engine runs, any logger but its own comes from the driver library, under the
    // driver lock.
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
    // Checked before the lock, so a bad id fails without touching shared state; a valid but
    // unknown id throws NotFoundException.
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
        // Every failure, a null pointer included, reaches the caller as NotFoundException with the
        // table message.
        if (cfg == nullptr)
            throw qel::NullPointerException("No general settings.");
        int detect = 0;
        {
            const std::lock_guard<std::mutex> lock(fLock);
            // The pending write and the new value are set under one lock, so a cycle never sees
            // one without the other.
            pending.add(RequestKind::TavConfig);
            tavConfig = *cfg;
            detect = static_cast<int>(tavConfig.detect);
        }
        // The driver is told after the engine lock is released.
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
    // A copy made under the lock, so callers walk the ids without holding it.
    for (const auto& entry : telvaData)
        ids.push_back(entry.first);
    return ids;
}

}  // namespace tarvello
