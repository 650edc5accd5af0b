#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "model/logentry.h"

namespace tarvello {

// One history table's rows per device, as reading the table gives them back:
// in time and event order, times in whole seconds, and without the values
// the table does not keep. The engine adds the rows it writes and drops the
// rows it prunes, so the cache stays what a reread would give without
// rereading whole tables on every cycle. Not locked: the engine guards it.
class HistoryCache {
public:
    // The row as the table keeps it (the row's time must be after the epoch).
    static LogEntry storedForm(const LogEntry& row);

    // Replaces the device's rows with rows read from the table.
    void load(const std::string& id, const std::vector<LogEntry>& rows);
    // A row the table has just taken, in its place among the device's rows.
    void add(const LogEntry& row);
    // Drops the row with the row's key (device, whole second, event), if
    // kept: a row the table refused after all.
    void remove(const LogEntry& row);
    // Drops what the table's deletion of the device's rows up to `until`
    // (inclusive, in whole seconds) drops: every row when `until` is not
    // after the epoch.
    void prune(const std::string& id, int64_t until);
    // A copy; empty for a device without rows.
    std::vector<LogEntry> rows(const std::string& id) const;
    // Whether a row with the row's key (device, whole second, event) is kept:
    // the table would refuse the row.
    bool holdsKeyOf(const LogEntry& row) const;

private:
    std::map<std::string, std::deque<LogEntry>> fRows;
};

}  // namespace tarvello
