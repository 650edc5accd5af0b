#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bindings/libconfig.h"
#include "bindings/libdevice.h"
#include "bindings/telvamanager.h"
#include "engine/clockstep.h"
#include "engine/countdownrules.h"
#include "engine/engineclock.h"
#include "engine/historycache.h"
#include "engine/pendingrequests.h"
#include "engine/protectivesteps.h"
#include "engine/pruneschedule.h"
#include "engine/retentionbounds.h"
#include "engine/shutdownorders.h"
#include "engine/standingorder.h"
#include "engine/telvastore.h"
#include "model/clientconfig.h"
#include "model/devicesettings.h"
#include "model/lastingfailures.h"
#include "model/logentry.h"
#include "model/tavconfig.h"
#include "model/telvaconfig.h"
#include "model/telvadata.h"
#include "qel/logger.h"
#include "qel/timer.h"

namespace tarvello {

class DeviceTelva;

// The engine's cycle timer: runs one cycle of its engine per interval, on its
// own thread.
class DeviceTelvaTimer : public qel::Timer {
public:
    explicit DeviceTelvaTimer(DeviceTelva& engine);
    ~DeviceTelvaTimer() override;

    void onTimer(qel::Timer& timer) override;

private:
    DeviceTelva& fEngine;
};

// How an engine runs. The service's engine takes the defaults; tests and
// benchmarks give their own install directory, clock and pace.
struct DeviceTelvaSetup {
    // Where config.so, device.so and telva.db lie; empty: the install
    // directory of the product, looked up at every start.
    std::string installDirectory;
    // Null: the system's wall clock.
    std::shared_ptr<const EngineClock> clock;
    // From the end of one cycle to the start of the next, in ms; 0: no timer,
    // cycles run only when tick() is called.
    unsigned long tickInterval = 3000;
    // Tests that read telva.db beside a running engine share it; the service
    // never does (see qel::SqlLocking).
    qel::SqlLocking databaseLocking = qel::SqlLocking::Exclusive;
    // Tests only: runs on the thread of the cycles, with no lock held, once a
    // cycle has carried out the waiting commands and before it writes their
    // event rows.
    std::function<void()> beforeCommandRows;
};

// The device engine: polls every UPS through the driver library device.so,
// keeps their data, settings and history in telva.db, and runs a cycle every
// 3 s on its timer's thread.
//
// Locks: the engine lock guards everything the interface operations share
// with the cycle (device data, settings, history caches, pending requests)
// and is held only while that state is touched, never across a driver call,
// a database statement or the wait for the timer's thread. Calls into the
// driver are serialised by a lock of their own. The database and the
// configuration library belong to the thread that runs the cycles, and to
// start() and stop() while no cycle runs.
class DeviceTelva : public TelvaManagerBase {
public:
    // The cycle counter runs from 0 up to this value and wraps to 0.
    static constexpr uint32_t LAST_TICK = 719999;
    // Commits, day samples and the configuration reload come every 8 cycles;
    // month samples every 240, when the pruning pauses.
    static constexpr uint32_t DAY_TICKS = 8;
    static constexpr uint32_t MONTH_TICKS = 240;

    explicit DeviceTelva(DeviceTelvaSetup setup = DeviceTelvaSetup());
    DeviceTelva(const DeviceTelva&) = delete;
    DeviceTelva& operator=(const DeviceTelva&) = delete;
    // Stops a running engine first.
    ~DeviceTelva() override;

    // Loads the configuration and driver libraries, opens the database,
    // records the stop rows of the previous run and the start rows of this
    // one, and starts the timer. A failure is logged and thrown, and what
    // was started is stopped again, so a retry starts clean.
    void start() override;
    // Stops the timer; then stores the settings writes still waiting,
    // commits and closes the database, and unloads both libraries. Never
    // fails.
    void stop() override;
    bool isRunning() const override;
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
    // Queues the manual countdown's start for the next cycle. Throws
    // ZeroHeld while the zero of another countdown is held: the new one's
    // zero would order the UPS off again.
    void manualDevShutdown(const char* id) override;
    // Stops every countdown of the device, at once. Throws CancelTooLate
    // when the shutdown stands all the same: its zero was acted on (nothing
    // changes during the hold), the UPS still counts down the shutdown
    // ordered at that zero, or the UPS's own Daskor timer runs (in these
    // two the countdowns stop, Daskor's excepted).
    void cancelDevShutdown(const char* id) override;
    void manualDevDischarge(const char* id, int mode) override;
    void deviceSetICBattery(const char* id, int level) override;
    void deviceSetLineSense(const char* id, int level) override;
    void deviceProgDaskor(const char* id, int status, int restart, long counter) override;
    DeviceSchedule devSchedule(const char* id) override;
    void updDevSchedule(const char* id, DeviceSchedule* cfg) override;
    TavConfig tarvelloConfig() override;
    // Keeps the settings and hands the detection mode to the driver at once;
    // the cycle stores them.
    void updTarvelloConfig(TavConfig* cfg) override;
    NotifyConfig notifyConfig() override;
    void updNotifyConfig(NotifyConfig* cfg) override;
    // Changes each time the engine replaces the settings it holds with those
    // stored in telva.db: at a start with the database, and when the first
    // cycle that has it takes up what a start without it could not read.
    // A holder of a copy of the settings reads them again when it changed.
    int64_t settingsGeneration() const;

    // One cycle, as the timer runs it; nothing while the engine is stopped.
    // A failure is logged and confined to the device and the step it
    // happened in: the counter always advances.
    void tick();
    uint32_t tickCounter() const;
    void setTickCounter(uint32_t counter);
    // The install directory of the next start, with a trailing delimiter.
    std::string installDirectory() const;

    // Steps the product itself does not take. They use the database, so they
    // run where the cycles run (the timer's thread, or the caller's when
    // cycles are run by hand) while the engine runs.
    //
    // Reads the mail, event-application, dial-out and shutdown settings of
    // every device in the stored device list again; a settings write still
    // waiting to be stored keeps its newer record. Schedules stay as they are.
    // A failure to read is thrown and changes nothing.
    void loadConfig();
    // A stop row in the event log for every tracked device, at this time; a
    // row the table refuses is logged and keeps none of the others out.
    void stopEventLog();
    // Nothing: start() loads each device's history and the cycle keeps it
    // up to date row by row.
    void loadLog();
    void loadHourLog();
    void loadDayLog();
    void loadMonthLog();

private:
    // Runs a step of the cycle, for one device or (with an empty id) for
    // all; a failure is logged and ends only the step.
    template <class Step>
    void contain(const std::string& id, std::string_view step, Step&& work) noexcept;
    // The same for a step that fails every cycle while its cause lasts (the
    // database away or refusing): logged as a lasting failure.
    template <class Step>
    void containLasting(const std::string& id, std::string_view step, Step&& work) noexcept;
    void logFailure(const std::string& id, std::string_view step, const std::string& message) const;
    // How a step that may fail every cycle went; see LastingFailures.
    void failed(const std::string& id, std::string_view step, const std::string& reason);
    void worked(const std::string& id, std::string_view step);
    void logError(const std::string& text) const;

    // Start and stop.
    template <class Step>
    void startStep(const char* failurePrefix, Step&& work);
    void releaseAfterFailedStart() noexcept;
    void loadTelvaConfig();
    void loadDevicesConfig();
    // Opens telva.db at a start; false, logged, when there is none to have.
    bool openDataBaseAtStart();
    // A link or no SQLite file in place of telva.db is moved aside and a
    // new one made; at the start, also a file that cannot be opened or
    // fails SQLite's integrity check. A file other than the one open before
    // the last close (removed or replaced while the engine had it closed) is
    // checked as at a start and gets everything held, as one replaced while
    // open. A failure is logged as a lasting one, and thrown.
    void connectDataBase(bool atStart);
    // The open file is not the one the engine had before: said once, and
    // the settings and devices held go into it when the cycle takes it.
    void takeAsReplaced();
    void checkTables();
    void loadDeviceList();
    void loadHistory(const std::string& id);
    // A table that cannot be read is logged, and its step skipped.
    template <class Read>
    bool readTable(const std::string& table, Read&& read);
    // Without the database (`stored` false) memory keeps what it has.
    void loadSettings(bool stored);
    // The stored records replace the kept ones, but for a write still waiting.
    template <class Record>
    void replaceUnlessPending(RequestKind kind, std::map<std::string, Record>& kept,
                              std::map<std::string, Record> stored) const;
    void startEventLog();
    // On the thread of the cycles, after the last one: stores the waiting
    // settings writes, commits and closes.
    void finishDataBase();
    void stopTimer();

    // The cycle.
    void cycle(uint32_t counter);
    // Opens the database for the cycles; false, logged, when it cannot be
    // had. The first open after a start without it reads the stored
    // settings; the first after the file was replaced stores what memory
    // holds.
    bool openCycleDataBase();
    // After a start without the database, what the start would have read:
    // the stored devices with their user texts, computer ids and history.
    // The devices met since keep their readings and take the stored texts.
    void adoptStoredDevices();
    // telva.db was removed or replaced under the open connection: a new
    // file (by the rules of connectDataBase) is opened in its place.
    void reopenReplacedDataBase();
    // Its log was removed or replaced: a file in the log's place is moved
    // aside unread, the commits in the log the connection holds are copied
    // into the file, and the database is opened again with a new log. When
    // that copy fails, everything held is stored again in the new log.
    void reopenWithNewLog();
    // Looks whether the file or its log was removed or replaced under the
    // open connection, and opens the database again when one was.
    void followDataBaseFiles();
    // Every device row and setting held in memory, into a database that
    // lost them: the rows at once, the settings queued as writes. The rows
    // of the devices deleted in this run are deleted again, but for a device
    // named since: the one answered last stands.
    void storeEverythingHeld();
    // A device row that could not be stored is stored again by the next
    // cycle that sees the device, so that it gets its computer id.
    bool storeDeviceRow(const Device& device);
    void updateRegressiveCounter();
    void updateDeviceList();
    void takeOver(const std::string& id, Device reported, int64_t now);
    void markVanished(const std::string& id, int64_t now);
    std::string storedIdPc(const std::string& id);
    bool isInDeviceList(const std::string& id, Device* out) const;
    void updateDeviceMon();
    void clearOldLog();
    // Each history table with its cache and the time up to which (inclusive)
    // the retention drops its rows; no time when it could not be told.
    struct RetainedTable {
        LogDAO& dao;
        HistoryCache& cache;
        std::optional<int64_t> until;
    };
    std::vector<RetainedTable> retainedTables(int64_t now);
    // Event rows, countdowns, the action at zero and the schedule of one
    // device, from its previous and current readings.
    void failToEvtLog(const std::string& id, const Device& old, const Device& cur);
    void flagsToEvtLog(const std::string& id, const Device& old, const Device& cur);
    void updateRegressiveByFlags(const std::string& id, const Device& old, const Device& cur);
    void processActions(const std::string& id, const Device& cur);
    void giveOrders(const std::string& id, const std::vector<DriverOrder>& orders);
    void checkTimers(const std::string& id, const Device& cur);
    void followClockSteps();
    // The present moment on the wall clock as the countdowns run on it, for
    // a countdown started between cycles; under the engine lock.
    int64_t countdownNow() const;
    // Under the engine lock: the device's shutdown policy, the defaults when
    // it has none.
    DeviceShutCfg policyOf(const std::string& id) const;
    // Under the engine lock: what the device's zeros are planned from now.
    ShutdownContext shutdownContext(const std::string& id, const TelvaData& data, const Device& cur) const;
    // Starts the countdown of `cause`, `seconds` long from `at`; what that
    // changed, for the protective steps.
    static std::vector<CountdownChange> startCountdown(RegressiveCounter& countdowns, ShutdownCause cause,
                                                       uint32_t seconds, int64_t at);
    // Rows of one device for `snapshot`.
    void recordEvents(const std::string& id, const Device& snapshot, const std::vector<LogEvent>& events);
    // Each cycle's hour rows join the cache at once and the table at the
    // next commit: SQLite stores them only then anyway, and one batch of
    // inserts costs the sleeping cycles less than one insert each.
    void updateHourLog();
    // Every commit (and the table's pruning) writes the hour rows held back
    // first, so a commit stores exactly what it stored when each row was
    // inserted in its own cycle.
    void writeHeldHourRows();
    void commitStore();
    void updateDayLog();
    void updateMonthLog();
    void dischargeSecondStage();
    // Every waiting command: the countdowns that were asked for, and the
    // event rows of the commands.
    void serveCommands();
    // What serving a command did under the engine lock, for the row and the
    // log lines written after it.
    struct ServedCommand {
        PendingRequest request;
        LogEvent event;
    };
    // Under the engine lock: starts what the command asked for, and writes
    // the lines of what it started.
    ServedCommand carryOut(const PendingRequest& command);
    // Issues every write that is not on disk yet again from memory, the
    // settings, user texts, cleared event settings and deletions, and
    // commits them in one durable transaction. Only a commit that holds a
    // write takes it out of the queue. A write the database refuses keeps
    // none of the others out: it waits in memory for the next try, and is
    // logged as a lasting failure of its own; a commit that fails keeps them
    // all waiting. Runs where the cycles run, with the database open; leaves
    // a transaction begun.
    void storeWaitingWrites();
    // At a stop: an error line for each write still not stored.
    void logUnstoredWrites();
    // One write's statements; a failure throws.
    void issueWrite(const PendingRequest& write);
    void storeSetting(RequestKind kind, const std::string& id);
    void writeEventRow(const std::string& id, LogEvent event);

    // History rows.
    std::vector<std::string> trackedIds() const;
    std::vector<LogEntry> trackedDeviceRows(LogEvent event) const;
    LogEntry rowOf(const std::string& id, const Device& device, LogEvent event, int64_t time) const;
    // Inserts each row on its own; a refused row is logged and keeps none of
    // the others out. The rows the table took join the cache.
    void updateLog(LogDAO& dao, HistoryCache& cache, const std::vector<LogEntry>& rows);

    std::vector<LogEntry> cachedRows(const char* id, const HistoryCache& cache, const char* table) const;

    // A command to a device that is connected, awake and not starting up,
    // else nothing: `order` goes to the driver, then `taken` records under
    // the engine lock what follows from the device having taken it. Every
    // failure is reported as the device not found.
    template <class Order, class Taken>
    void commandDevice(const char* id, Order&& order, Taken&& taken);

    const DeviceTelvaSetup fSetup;
    const std::shared_ptr<const EngineClock> fClock;
    mutable std::mutex fLock;  // the engine lock
    std::mutex fDriverLock;

    LibConfig libConfig;
    LibDevice libDevice;
    std::atomic<bool> running{false};
    qel::Logger* log;
    // The WARNING lines of the protective steps, on `log`.
    const ProtectiveSteps fSteps;
    TelvaStore store;
    DeviceTelvaTimer timer;

    // Cycle state: the counter, and whether the thread of the cycles holds
    // the database open with a transaction begun.
    std::atomic<uint32_t> fTickCounter{0};
    bool fDataBaseOpen = false;
    // Hour rows served from the cache and not yet in the table, in cycle
    // order; only while the database is open.
    std::vector<LogEntry> fHeldHourRows;
    // What the next open of the database in a cycle has to catch up with.
    bool fReadSettingsOnOpen = false;
    bool fStoreHeldOnOpen = false;
    // Devices whose row the database refused.
    std::set<std::string> fUnstoredDevices;
    // Devices whose row a delete removed in this run: they stay listed until
    // the stop, and their row stays deleted until the engine stores it again
    // (a name written since does).
    std::set<std::string> fDeletedDevices;
    // The log's commits could not be copied into the file: each commit tries
    // again until a copy works.
    bool fLogCopyOwed = false;
    // Raised after the stored settings are in memory, so that a reader who
    // sees the new value reads them.
    std::atomic<int64_t> fSettingsGeneration{0};
    // Why each write the database refused at its last try was refused, and
    // why the last commit of the writes failed.
    std::map<std::pair<RequestKind, std::string>, std::string> fRefusedWrites;
    std::string fWritesFailure;
    // Another program held telva.db at the last try to open it: the next
    // try does not wait for it, so that the cycles keep their pace.
    bool fDataBaseHeld = false;
    LastingFailures fFailures{"DeviceTelva: "};
    // A stop waits for the timer's thread to close the database.
    std::mutex fStopLock;
    std::condition_variable fStopped;
    bool fStopping = false;
    bool fFinished = false;

    TelvaConfig telvaConfig;
    std::map<std::string, TelvaData> telvaData;
    TavConfig tavConfig;
    NotifyConfig notifyCfg;
    PendingRequests pending;
    std::map<std::string, DeviceMailCfg> mailCfgs;
    std::map<std::string, DeviceEventApp> eventApps;
    std::map<std::string, DeviceDialCfg> dialCfgs;
    std::map<std::string, DeviceShutCfg> shutCfgs;
    std::map<std::string, DeviceSchedule> schedules;
    HistoryCache eventLogs;
    HistoryCache hourLogs;
    HistoryCache dayLogs;
    HistoryCache monthLogs;
    std::map<std::string, std::string> userNames;
    std::map<std::string, std::string> userProds;
    std::map<std::string, int32_t> dischargeModes;
    std::map<std::string, int32_t> dischargeTicks;
    // The computer id each device's stored row holds, read once per row.
    std::map<std::string, std::string> fStoredIdPcs;

    // The wall-clock time of the running cycle: every countdown of a cycle
    // starts and runs on it, so that a step of the wall clock shows whole in
    // the next cycle and the countdowns can be moved by it.
    int64_t fCycleTime = 0;
    // The wall and boot clock times of the last cycle, under the engine lock.
    struct CycleClock {
        int64_t wall;
        int64_t monotonic;
    };
    std::optional<CycleClock> fLastCycleClock;
    ClockStepDetector fClockSteps;
    PruneSchedule fTablePruning;
    RetentionBounds fRetentionBounds;
    // Each device's action at zero and the zero it holds.
    std::map<std::string, ZeroHold> fZeroHolds;
    // The shutdown order each device's UPS took at its last zero, while it
    // can still switch the UPS off; a cancel answers too late meanwhile.
    std::map<std::string, StandingOrder> fStandingOrders;
};

}  // namespace tarvello
