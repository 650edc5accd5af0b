// The engine's cycle: every 3 s it reads the devices, keeps the history and
// carries out every waiting request.
#include <optional>
#include <string_view>

#include "engine/databasefile.h"
#include "engine/devicetelva.h"
#include "engine/engineevents.h"
#include "engine/failureof.h"
#include "qel/appguard.h"
#include "qel/exception.h"

namespace tarvello {

namespace {

// The discharge mode that the cycle carries to its second stage, and the
// mode of that stage, ordered on the fourth cycle after the first.
constexpr int32_t DISCHARGE_FIRST_STAGE = 2;
constexpr int32_t DISCHARGE_SECOND_STAGE = 3;
constexpr int32_t DISCHARGE_STAGE_TICKS = 2;

// The step a write is logged under, such as "storing <MailCfg>".
std::string writeStep(RequestKind kind)
{
    return std::string("storing <") + requestKindName(kind) + ">";
}

// A reason followed by a sentence of the engine's: SQLite's reasons end
// without a period, the engine's own with one.
std::string asSentence(const std::string& reason)
{
    return !reason.empty() && reason.back() == '.' ? reason : reason + ".";
}

}  // namespace

template <class Step>
void DeviceTelva::contain(const std::string& id, std::string_view step, Step&& work) noexcept
{
    if (const std::optional<std::string> failure = failureOf(std::forward<Step>(work)))
        logFailure(id, step, *failure);
}

template <class Step>
void DeviceTelva::containLasting(const std::string& id, std::string_view step, Step&& work) noexcept
{
    if (const std::optional<std::string> failure = failureOf(std::forward<Step>(work)))
        failed(id, step, *failure);
    else
        worked(id, step);
}

void DeviceTelva::logFailure(const std::string& id, std::string_view step, const std::string& message) const
{
    const std::string device = id.empty() ? std::string() : "<id=" + id + ">: ";
    logError("DeviceTelva: " + device + "Error " + std::string(step) + ": " + message);
}

uint32_t DeviceTelva::tickCounter() const
{
    return fTickCounter;
}

void DeviceTelva::setTickCounter(uint32_t counter)
{
    fTickCounter = counter > LAST_TICK ? 0 : counter;
}

void DeviceTelva::tick()
{
    if (!running)
        return;
    {
        std::unique_lock<std::mutex> lock(fStopLock);
        if (fStopping) {
            if (!fFinished) {
                lock.unlock();
                finishDataBase();
                lock.lock();
                fFinished = true;
                fStopped.notify_all();
            }
            return;
        }
    }
    const uint32_t counter = fTickCounter;
    cycle(counter);
    fTickCounter = counter >= LAST_TICK ? 0 : counter + 1;
}

void DeviceTelva::finishDataBase()
{
    // What memory holds goes into a file that took the place of the open
    // one before this last commit, with the writes it queues.
    if (fDataBaseOpen && store.fileReplaced())
        reopenReplacedDataBase();
    bool waiting = false;
    {
        const std::lock_guard<std::mutex> lock(fLock);
        waiting = !pending.storedWrites().empty();
    }
    // Without a database the writes wait in memory for the next start.
    if (waiting ? openCycleDataBase() : fDataBaseOpen) {
        storeWaitingWrites();
        commitStore();
        // The last connection to close copies the log into the file and
        // syncs both.
        store.close();
        fDataBaseOpen = false;
    }
    logUnstoredWrites();
}

void DeviceTelva::logUnstoredWrites()
{
    std::vector<PendingRequest> writes;
    {
        const std::lock_guard<std::mutex> lock(fLock);
        writes = pending.storedWrites();
    }
    for (const PendingRequest& write : writes) {
        const auto refused = fRefusedWrites.find({write.kind, write.id});
        const std::string& why = refused != fRefusedWrites.end() ? refused->second
                                 : !fWritesFailure.empty()        ? fWritesFailure
                                                                  : std::string("the database cannot be opened");
        logFailure(write.id, writeStep(write.kind), "not stored at the stop: " + why);
    }
}

bool DeviceTelva::openCycleDataBase()
{
    if (fDataBaseOpen)
        return true;
    try {
        // A file new to the engine is checked as at a start.
        connectDataBase(fStoreHeldOnOpen);
    } catch (...) {
        // Logged by the connection; the next cycle tries again.
        return false;
    }
    store.beginTransaction();
    fDataBaseOpen = true;
    if (fReadSettingsOnOpen || fStoreHeldOnOpen)
        checkTables();
    if (fReadSettingsOnOpen) {
        // The start ran on the defaults; a write given since stays newer.
        contain({}, "reading the stored devices", [this] { adoptStoredDevices(); });
        contain({}, "reading the stored settings", [this] { loadSettings(true); });
        fReadSettingsOnOpen = false;
    }
    if (fStoreHeldOnOpen) {
        storeEverythingHeld();
        fStoreHeldOnOpen = false;
    }
    return true;
}

void DeviceTelva::adoptStoredDevices()
{
    const std::map<std::string, Device> stored = store.deviceListDAO.list();
    {
        const std::lock_guard<std::mutex> lock(fLock);
        for (const auto& [id, row] : stored) {
            fStoredIdPcs[id] = row.idPc;
            if (!pending.contains(RequestKind::UserTexts, id)) {
                userNames[id] = row.userName;
                userProds[id] = row.userProd;
            }
            const auto entry = telvaData.find(id);
            if (entry == telvaData.end()) {
                // Tracked, not connected, as a start with the database has it.
                TelvaData data;
                data.actualState = row;
                data.oldState = row;
                telvaData[id] = data;
            }
            Device& state = telvaData[id].actualState;
            state.userName = userNames[id];
            state.userProd = userProds[id];
        }
    }
    // No cycle has had the database, so no cache holds a row yet.
    for (const auto& entry : stored)
        loadHistory(entry.first);
}

void DeviceTelva::reopenReplacedDataBase()
{
    takeAsReplaced();
    store.close();
    fDataBaseOpen = false;
    openCycleDataBase();
}

void DeviceTelva::reopenWithNewLog()
{
    const std::string path = installDirectory() + "telva.db";
    const std::string logPath = path + "-wal";
    const std::string step = "replacing the log <" + logPath + ">";
    // Moved aside before anything else touches the database: SQLite takes a
    // log it finds beside the file as the file's own, at the next open and
    // after a crash, whatever copy of the connection's own log followed.
    std::string aside;
    try {
        aside = databasefile::moveFileAside(logPath, "foreign", fClock->now());
    } catch (const qel::Exception& e) {
        // The connection keeps its own log; the next look tries again.
        failed({}, step, e.getMessage());
        return;
    }
    worked({}, step);
    writeHeldHourRows();
    if (!store.commit())
        store.rollback();
    // The commits since the last copy are in the log the connection holds
    // and nowhere else: the file no longer names it, so after a close or a
    // crash nobody finds it. What the copy cannot save is stored again.
    const bool copied = store.copyLogIntoFile();
    logError("DeviceTelva: The log <" + logPath + "> of the database was removed or replaced while in use: " +
             (copied ? "its commits were copied into <" + path + ">, which is opened again with a new log."
                     : "its commits could not be copied into <" + path +
                           ">, which is opened again with a new log that gets the settings and devices the engine "
                           "holds.") +
             (aside.empty() ? std::string() : " The file found in its place was moved to <" + aside + ">, unread."));
    store.close();
    fDataBaseOpen = false;
    if (!copied) {
        fStoreHeldOnOpen = true;
        fLogCopyOwed = true;
    }
    openCycleDataBase();
}

void DeviceTelva::followDataBaseFiles()
{
    if (fDataBaseOpen && store.fileReplaced())
        reopenReplacedDataBase();
    else if (fDataBaseOpen && store.logReplaced())
        reopenWithNewLog();
}

void DeviceTelva::storeEverythingHeld()
{
    std::vector<Device> devices;
    {
        const std::lock_guard<std::mutex> lock(fLock);
        for (const auto& [id, data] : telvaData) {
            // Listed until the stop, but gone from the database: a delete
            // stored in the lost log, or the row of an older file, would
            // bring it back after a restart. A name answered after the
            // delete keeps it: its write waits, and the row goes in now.
            if (fDeletedDevices.count(id) > 0 && !pending.contains(RequestKind::UserTexts, id)) {
                pending.add(RequestKind::Delete, id);
                continue;
            }
            // Its delete waits in the queue and is stored with the settings.
            if (!pending.contains(RequestKind::Delete, id))
                devices.push_back(data.actualState);
        }
        // Queued as the interface's writes are, so they are stored, and kept
        // until stored, the same way.
        pending.add(RequestKind::TavConfig);
        pending.add(RequestKind::NotifyConfig);
        // A record with an id was stored or answered; one without is a
        // default that no table takes.
        const auto queueEach = [this](RequestKind kind, const auto& records) {
            for (const auto& [id, record] : records) {
                if (!record.id.empty())
                    pending.add(kind, id);
            }
        };
        queueEach(RequestKind::MailCfg, mailCfgs);
        queueEach(RequestKind::EventApp, eventApps);
        queueEach(RequestKind::DialCfg, dialCfgs);
        queueEach(RequestKind::ShutCfg, shutCfgs);
        queueEach(RequestKind::Schedule, schedules);
    }
    for (const Device& device : devices)
        storeDeviceRow(device);
}

bool DeviceTelva::storeDeviceRow(const Device& device)
{
    if (!fDataBaseOpen) {
        fUnstoredDevices.insert(device.id);
        return false;
    }
    try {
        store.deviceListDAO.insertOrUpdate(device);
    } catch (const qel::Exception& e) {
        failed(device.id, "updating database", e.getMessage());
        fUnstoredDevices.insert(device.id);
        return false;
    }
    worked(device.id, "updating database");
    fUnstoredDevices.erase(device.id);
    fDeletedDevices.erase(device.id);
    fStoredIdPcs.erase(device.id);
    return true;
}

void DeviceTelva::cycle(uint32_t counter)
{
    // Two looks every cycle, not only at the commits: a file put in place of
    // the log would be replayed after a crash, and the connection's own log
    // over a file put in place of the database.
    followDataBaseFiles();
    const bool dataBaseOpen = openCycleDataBase();
    const bool dayTick = counter % DAY_TICKS == 0;
    const bool monthTick = counter % MONTH_TICKS == 0;
    if (dataBaseOpen && dayTick) {
        commitStore();
        // Closed when the file or its log was found replaced and could not
        // be opened again: the next cycle tries.
        if (fDataBaseOpen)
            store.beginTransaction();
    }
    if (dataBaseOpen && !monthTick)
        clearOldLog();
    contain({}, "following the wall clock", [this] { followClockSteps(); });
    contain({}, "updating the countdowns", [this] { updateRegressiveCounter(); });
    // A driver that cannot read its devices leaves them as last read, and
    // is told once when that starts and once when it ends: its devices are
    // not gone, and their countdowns go on.
    containLasting({}, "reading the devices", [this] { updateDeviceList(); });
    updateDeviceMon();
    if (dataBaseOpen) {
        contain({}, "updating table <HISTLOGHOUR>", [this] { updateHourLog(); });
        if (dayTick)
            contain({}, "updating table <HISTLOGDAY>", [this] { updateDayLog(); });
        if (monthTick)
            contain({}, "updating table <HISTLOGMONTH>", [this] { updateMonthLog(); });
    }
    if (dayTick) {
        // Retention and the other engine settings follow the configuration.
        try {
            loadTelvaConfig();
        } catch (...) {
        }
    }
    contain({}, "in the discharge's second stage", [this] { dischargeSecondStage(); });
    // Every request answered before this point is served now: the commands
    // first, then the writes, which wait for the database when there is none.
    serveCommands();
    // Open still: a commit of this cycle may have found the file replaced
    // and failed to open the new one.
    if (fDataBaseOpen)
        storeWaitingWrites();
}

void DeviceTelva::updateRegressiveCounter()
{
    const std::lock_guard<std::mutex> lock(fLock);
    for (auto& [id, data] : telvaData) {
        const auto policy = shutCfgs.find(id);
        if (policy != shutCfgs.end() && policy->second.enabled != 0)
            data.regressiveCounter.updateAt(fCycleTime);
    }
}

void DeviceTelva::updateDeviceList()
{
    std::map<std::string, Device> reported;
    {
        const std::lock_guard<std::mutex> driver(fDriverLock);
        reported = libDevice.readDevices();
    }
    const int64_t now = fClock->now();
    for (auto& [id, device] : reported) {
        if (!id.empty())
            contain(id, "taking over the device", [&] { takeOver(id, device, now); });
    }
    for (const std::string& id : trackedIds()) {
        if (reported.count(id) == 0)
            contain(id, "storing the vanished device", [&] { markVanished(id, now); });
    }
    try {
        loadDevicesConfig();
    } catch (...) {
        // The catalogue is tried again on the next cycle.
    }
}

void DeviceTelva::takeOver(const std::string& id, Device reported, int64_t now)
{
    if (reported.id.empty())
        reported.id = id;
    reported.last = now;
    // What the database cannot give is logged, and the device's readings
    // are taken all the same.
    if (!isInDeviceList(id, nullptr)) {
        // Its rows of an earlier life, if any, are its history.
        if (storeDeviceRow(reported))
            contain(id, "reading the device's history", [&] { loadHistory(id); });
    } else if (fUnstoredDevices.count(id) > 0) {
        // The user's texts, which the driver does not know.
        Device row = reported;
        {
            const std::lock_guard<std::mutex> lock(fLock);
            row.userName = userNames[id];
            row.userProd = userProds[id];
        }
        storeDeviceRow(row);
    }
    // Without the database, which is logged once, it is read when the
    // database is back.
    if (reported.idPc.empty() && fDataBaseOpen)
        containLasting(id, "reading the device's computer id", [&] { reported.idPc = storedIdPc(id); });
    const std::lock_guard<std::mutex> lock(fLock);
    TelvaData& data = telvaData[id];
    // Device's assignment leaves the engine's own fields of the entry alone.
    data.actualState = reported;
    data.actualState.flags.connected = true;
    data.actualState.flags.inShutdown = data.regressiveCounter.inShutdown();
    data.actualState.userName = userNames[id];
    data.actualState.userProd = userProds[id];
}

void DeviceTelva::markVanished(const std::string& id, int64_t now)
{
    Device lastSeen;
    {
        const std::lock_guard<std::mutex> lock(fLock);
        const auto entry = telvaData.find(id);
        if (entry == telvaData.end() || !entry->second.actualState.flags.connected)
            return;
        entry->second.actualState.last = now;
        lastSeen = entry->second.actualState;
    }
    storeDeviceRow(lastSeen);
    const std::lock_guard<std::mutex> lock(fLock);
    Device& state = telvaData[id].actualState;
    state.flags.clear();
    state.fail.clear();
    state.vars.clear();
    state.port.clear();
    state.protocol = ProtocolType::Unknown;
}

std::string DeviceTelva::storedIdPc(const std::string& id)
{
    // A stored row keeps its computer id until the engine writes the row
    // again, which forgets the copy here.
    const auto known = fStoredIdPcs.find(id);
    if (known != fStoredIdPcs.end())
        return known->second;
    const std::string idPc = store.deviceListDAO.get(id).idPc;
    fStoredIdPcs[id] = idPc;
    return idPc;
}

bool DeviceTelva::isInDeviceList(const std::string& id, Device* out) const
{
    const std::lock_guard<std::mutex> lock(fLock);
    const auto entry = telvaData.find(id);
    if (entry == telvaData.end())
        return false;
    if (out != nullptr)
        *out = entry->second.actualState;
    return true;
}

void DeviceTelva::updateDeviceMon()
{
    for (const std::string& id : trackedIds()) {
        std::optional<Device> current;
        contain(id, "updating the device", [&] {
            Device previous;
            {
                const std::lock_guard<std::mutex> lock(fLock);
                const TelvaData& data = telvaData.at(id);
                previous = data.oldState;
                current = data.actualState;
            }
            failToEvtLog(id, previous, *current);
            flagsToEvtLog(id, previous, *current);
            updateRegressiveByFlags(id, previous, *current);
            processActions(id, *current);
            // A step that failed leaves the previous reading, so that the
            // next cycle finds the same changes again.
            const std::lock_guard<std::mutex> lock(fLock);
            TelvaData& data = telvaData.at(id);
            data.oldState = data.actualState;
        });
        // The schedule keeps its own marks of what it did.
        if (current)
            contain(id, "checking the schedule", [&] { checkTimers(id, *current); });
    }
}

std::vector<DeviceTelva::RetainedTable> DeviceTelva::retainedTables(int64_t now)
{
    // One bound per table for every device.
    const RetentionBounds::Bounds until = fRetentionBounds.at(now, telvaConfig.log);
    return {
        {store.hourLogDAO, hourLogs, until.hour},
        {store.dayLogDAO, dayLogs, until.day},
        {store.monthLogDAO, monthLogs, until.month},
        {store.eventLogDAO, eventLogs, until.event},
    };
}

void DeviceTelva::clearOldLog()
{
    // The caches, which every read is served from, lose what fell out of the
    // retention every cycle; the tables once a minute (see PruneSchedule).
    const int64_t now = fClock->now();
    const std::vector<RetainedTable> tables = retainedTables(now);
    const bool tablesDue = fTablePruning.due(now);
    // The deletion must see every row written so far, as it did when each
    // cycle inserted its own.
    if (tablesDue)
        writeHeldHourRows();
    bool tablesPruned = true;
    for (const std::string& id : trackedIds()) {
        for (const RetainedTable& table : tables) {
            if (!table.until)
                continue;
            if (tablesDue) {
                try {
                    table.dao.del(id, 0, *table.until);
                } catch (...) {
                    tablesPruned = false;  // tried again on the next cycle
                }
            }
            const std::lock_guard<std::mutex> lock(fLock);
            table.cache.prune(id, *table.until);
        }
    }
    if (tablesDue && tablesPruned)
        fTablePruning.done(now);
}

LogEntry DeviceTelva::rowOf(const std::string& id, const Device& device, LogEvent event, int64_t time) const
{
    LogEntry row;
    row.id = id;
    row.event = event;
    row.dateTime = time;
    row.vars = device.vars;
    row.flags = device.flags;
    row.fail = device.fail;
    return row;
}

std::vector<LogEntry> DeviceTelva::trackedDeviceRows(LogEvent event) const
{
    const int64_t now = fClock->now();
    std::vector<LogEntry> rows;
    const std::lock_guard<std::mutex> lock(fLock);
    for (const auto& [id, data] : telvaData)
        rows.push_back(rowOf(id, data.actualState, event, now));
    return rows;
}

void DeviceTelva::updateLog(LogDAO& dao, HistoryCache& cache, const std::vector<LogEntry>& rows)
{
    const std::string step = "updating table <" + dao.tableName() + ">";
    // Without a connection the rows of every device fail alike: one lasting
    // failure of the table's.
    if (!store.dataBase.isOpen()) {
        if (!rows.empty())
            failed({}, step, "the database is not open");
        return;
    }
    for (const LogEntry& row : rows) {
        try {
            dao.insert(row);
        } catch (const qel::Exception& e) {
            failed(row.id, step, e.getMessage());
            continue;
        }
        worked({}, step);
        worked(row.id, step);
        const std::lock_guard<std::mutex> lock(fLock);
        cache.add(row);
    }
}

void DeviceTelva::updateHourLog()
{
    for (LogEntry& row : trackedDeviceRows(LogEvent::Sample)) {
        {
            const std::lock_guard<std::mutex> lock(fLock);
            // The table's key (device, second, event) would refuse it.
            if (!hourLogs.holdsKeyOf(row)) {
                hourLogs.add(row);
                fHeldHourRows.push_back(std::move(row));
                continue;
            }
        }
        logError("DeviceTelva: Error updating table <" + store.hourLogDAO.tableName() + ">: the row of <" + row.id +
                 "> at " + std::to_string(row.dateTime / 1000) + " s is already stored.");
    }
}

void DeviceTelva::writeHeldHourRows()
{
    std::vector<LogEntry> rows;
    rows.swap(fHeldHourRows);
    if (rows.empty())
        return;
    const std::string step = "updating table <" + store.hourLogDAO.tableName() + ">";
    for (const LogEntry& row : rows) {
        try {
            store.hourLogDAO.insert(row);
            worked(row.id, step);
        } catch (const qel::Exception& e) {
            failed(row.id, step, e.getMessage());
            const std::lock_guard<std::mutex> lock(fLock);
            hourLogs.remove(row);
        }
    }
}

void DeviceTelva::commitStore()
{
    // Every commit looks: a file removed or replaced under the connection
    // would take every commit from now on with it.
    followDataBaseFiles();
    if (!fDataBaseOpen)
        return;
    writeHeldHourRows();
    // A commit that failed is rolled back (SQLite has done so already on a
    // full disk or an I/O error), so that the next begin starts afresh.
    if (!store.commit()) {
        store.rollback();
        return;
    }
    // Between the commit and the next transaction, which a copy cannot
    // happen inside; the store tells a failure once while it lasts.
    if (fLogCopyOwed)
        fLogCopyOwed = !store.copyLogIntoFile();
}

void DeviceTelva::updateDayLog()
{
    updateLog(store.dayLogDAO, dayLogs, trackedDeviceRows(LogEvent::Sample));
}

void DeviceTelva::updateMonthLog()
{
    updateLog(store.monthLogDAO, monthLogs, trackedDeviceRows(LogEvent::Sample));
}

void DeviceTelva::dischargeSecondStage()
{
    std::vector<std::string> due;
    {
        const std::lock_guard<std::mutex> lock(fLock);
        for (const auto& entry : telvaData) {
            const std::string& id = entry.first;
            const auto mode = dischargeModes.find(id);
            if (mode == dischargeModes.end() || mode->second != DISCHARGE_FIRST_STAGE)
                continue;
            int32_t& ticks = dischargeTicks[id];
            if (ticks > DISCHARGE_STAGE_TICKS) {
                mode->second = 0;
                ticks = 0;
                due.push_back(id);
            } else {
                ++ticks;
            }
        }
    }
    for (const std::string& id : due) {
        // Ordered once: a refusal is logged, not repeated every cycle.
        contain(id, "ordering the discharge's second stage", [&] {
            const std::lock_guard<std::mutex> driver(fDriverLock);
            libDevice.dischargeFullBattery(id.c_str(), DISCHARGE_SECOND_STAGE);
        });
    }
}

void DeviceTelva::serveCommands()
{
    // Taken and started in one hold of the engine lock: a cancel answered
    // at any moment finds a start either still waiting, and drops it, or
    // running, and stops it. The rows that tell of them follow.
    std::vector<ServedCommand> served;
    {
        const ProtectiveSteps::WriteAfterHold written(fSteps);
        const std::lock_guard<std::mutex> lock(fLock);
        for (const PendingRequest& command : pending.takeCommands())
            served.push_back(carryOut(command));
    }
    if (served.empty())
        return;
    if (fSetup.beforeCommandRows)
        fSetup.beforeCommandRows();
    // A command that fails is logged and dropped: it never holds up the
    // ones behind it.
    for (const ServedCommand& command : served) {
        const std::string& id = command.request.id;
        contain(id, std::string("serving request <") + requestKindName(command.request.kind) + ">",
                [&] { writeEventRow(id, command.event); });
    }
}

DeviceTelva::ServedCommand DeviceTelva::carryOut(const PendingRequest& command)
{
    ServedCommand served{command, events::COLOR_CHANGED};
    switch (command.kind) {
    case RequestKind::Cancel:
        // The countdowns were reset when the cancel was answered.
        served.event = events::SHUTDOWN_CANCELLED;
        break;
    case RequestKind::Daskor:
        // Its countdown started when the UPS took the order.
        served.event = events::DASKOR;
        break;
    case RequestKind::Shutdown: {
        served.event = events::MANUAL_SHUTDOWN;
        // A device no longer tracked has no row either: its failure is told
        // where the row is written.
        const auto entry = telvaData.find(command.id);
        if (entry == telvaData.end())
            break;
        fSteps.started(command.id, startCountdown(entry->second.regressiveCounter, ShutdownCause::Manual,
                                                  policyOf(command.id).counterManual, fCycleTime));
        break;
    }
    default:
        break;
    }
    return served;
}

void DeviceTelva::storeWaitingWrites()
{
    std::vector<PendingRequest> writes;
    {
        const std::lock_guard<std::mutex> lock(fLock);
        writes = pending.storedWrites();
    }
    if (writes.empty())
        return;
    // The history goes first, in its own commit: a write whose refusal ends
    // the whole transaction takes none of it along. The writes were answered
    // as done, so theirs waits until the disk has them.
    commitStore();
    if (!fDataBaseOpen)
        return;
    const TelvaStore::Batch batch =
        store.storeEach(writes.size(), [&](size_t number) { issueWrite(writes[number]); });
    // A failed commit is told by the store, once while it lasts.
    fWritesFailure = batch.failure;
    std::vector<PendingRequest> stored;
    for (const size_t number : batch.stored)
        stored.push_back(writes[number]);
    {
        const std::lock_guard<std::mutex> lock(fLock);
        pending.markStored(stored);
    }
    const auto settled = [this](RequestKind kind, const std::string& id) {
        fRefusedWrites.erase({kind, id});
        worked(id, writeStep(kind));
    };
    for (const PendingRequest& write : stored) {
        settled(write.kind, write.id);
        // A refused write that this one replaced in the queue ends with it:
        // it is no longer waiting, and the table took the device's row.
        if (const std::optional<RequestKind> replaced = replacedKind(write.kind))
            settled(*replaced, write.id);
    }
    for (const auto& [number, reason] : batch.refused) {
        const PendingRequest& write = writes[number];
        fRefusedWrites[{write.kind, write.id}] = reason;
        failed(write.id, writeStep(write.kind),
               asSentence(reason) + " It is kept in memory and stored again every cycle until the database takes it.");
    }
    store.beginTransaction();
}

void DeviceTelva::issueWrite(const PendingRequest& write)
{
    const std::string& id = write.id;
    switch (write.kind) {
    case RequestKind::UserTexts: {
        Device renamed;
        {
            const std::lock_guard<std::mutex> lock(fLock);
            const auto entry = telvaData.find(id);
            // The texts of a device no longer tracked have no row to go to.
            if (entry == telvaData.end())
                return;
            entry->second.actualState.userName = userNames[id];
            entry->second.actualState.userProd = userProds[id];
            renamed = entry->second.actualState;
        }
        store.deviceListDAO.insertOrUpdate(renamed);
        fStoredIdPcs.erase(id);
        // A delete stored before this name no longer stands.
        fDeletedDevices.erase(id);
        return;
    }
    case RequestKind::ClearEvents:
        store.eventAppDAO.del(id);
        return;
    case RequestKind::Delete:
        store.deviceListDAO.del(id);
        fStoredIdPcs.erase(id);
        fUnstoredDevices.erase(id);
        fDeletedDevices.insert(id);
        return;
    default:
        storeSetting(write.kind, id);
        return;
    }
}

void DeviceTelva::storeSetting(RequestKind kind, const std::string& id)
{
    std::unique_lock<std::mutex> lock(fLock);
    // The device's record as memory holds it, stored outside the lock; a
    // write whose record is gone has nothing to store.
    const auto storeHeld = [&](const auto& records, auto& dao) {
        const auto held = records.find(id);
        if (held == records.end())
            return;
        const auto record = held->second;
        lock.unlock();
        dao.insertOrUpdate(record);
    };
    switch (kind) {
    case RequestKind::MailCfg:
        storeHeld(mailCfgs, store.mailCfgDAO);
        return;
    case RequestKind::EventApp:
        storeHeld(eventApps, store.eventAppDAO);
        return;
    case RequestKind::DialCfg:
        storeHeld(dialCfgs, store.dialerCfgDAO);
        return;
    case RequestKind::ShutCfg:
        storeHeld(shutCfgs, store.shutCfgDAO);
        return;
    case RequestKind::Schedule:
        storeHeld(schedules, store.scheduleDAO);
        return;
    case RequestKind::TavConfig: {
        const TavConfig written = tavConfig;
        lock.unlock();
        store.tavCfgDAO.insertOrUpdate(written);
        const TavConfig stored = store.tavCfgDAO.get("1");
        lock.lock();
        // Settings changed meanwhile are newer than the row and wait their turn.
        if (tavConfig.toString() == written.toString())
            tavConfig = stored;
        return;
    }
    case RequestKind::NotifyConfig: {
        const NotifyConfig written = notifyCfg;
        lock.unlock();
        store.notifyCfgDAO.insertOrUpdate(written);
        const NotifyConfig stored = store.notifyCfgDAO.get("1");
        lock.lock();
        if (notifyCfg.toString() == written.toString())
            notifyCfg = stored;
        return;
    }
    default:
        return;
    }
}

void DeviceTelva::writeEventRow(const std::string& id, LogEvent event)
{
    Device snapshot;
    if (!isInDeviceList(id, &snapshot))
        throw qel::NotFoundException("Device id <" + id + "> not found.");
    updateLog(store.eventLogDAO, eventLogs, {rowOf(id, snapshot, event, fClock->now())});
}

}  // namespace tarvello
