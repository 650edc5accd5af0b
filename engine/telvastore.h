#pragma once

#include <functional>
#include <string>

#include "engine/db/devicelistdao.h"
#include "engine/db/devicesettingsdao.h"
#include "engine/db/logdao.h"
#include "engine/db/settingsdao.h"
#include "engine/db/sqldatabase.h"

namespace tarvello {

// The engine's database "telva.db": its one connection and an access object
// for each of its twelve tables. The connection belongs to the thread that
// made it; the engine makes it on the thread that uses it and closes it
// before another thread takes over.
class TelvaStore {
public:
    // Reports a table that could not be created, and why.
    using TableFailure = std::function<void(const std::string& table, const std::string& message)>;

    TelvaStore();
    TelvaStore(const TelvaStore&) = delete;
    TelvaStore& operator=(const TelvaStore&) = delete;

    // Connects to and opens the SQLite file; failures throw.
    void open(const std::string& path);
    // Never fail: a failure has nothing left to undo.
    void close() noexcept;
    void beginTransaction() noexcept;
    void commit() noexcept;

    // Create what is missing. Each settings table is tried on its own; the
    // four log tables as one step, which ends at the first failure.
    void checkTableConfig(const TableFailure& failed);
    void checkTableDeviceList(const TableFailure& failed);
    void checkTableLog(const TableFailure& failed);

    qel::SqlDataBase dataBase;
    TavCfgDAO tavCfgDAO;
    NotifyCfgDAO notifyCfgDAO;
    MailCfgDAO mailCfgDAO;
    EventAppDAO eventAppDAO;
    DialerCfgDAO dialerCfgDAO;
    ShutCfgDAO shutCfgDAO;
    ScheduleDAO scheduleDAO;
    DeviceListDAO deviceListDAO;
    LogDAO hourLogDAO;
    LogDAO dayLogDAO;
    LogDAO monthLogDAO;
    LogDAO eventLogDAO;
};

}  // namespace tarvello
