/*
 * Keeps each device's rows sorted by `comesBefore` and nothing else. Every incoming row goes
 * through `storedForm` before it is compared, so keys match what the table gives back. `add`
 * inserts after rows with an equal key, and `remove` and `holdsKeyOf` find rows by the same key
 * with `equal_range`. `prune` pops from the front, where the oldest rows are.
 */
#include "engine/historycache.h"

#include <algorithm>

#include "qel/appguard.h"

namespace tarvello {

namespace {

int64_t wholeSeconds(int64_t ms)
{
    // Division truncates toward zero, which is flooring only for times after the epoch: 12345 ms
    // gives 12 s.
    return ms / 1000;
}

// The table's order: time, then event number.
bool comesBefore(const LogEntry& a, const LogEntry& b)
{
    if (a.dateTime != b.dateTime)
        return a.dateTime < b.dateTime;
    return static_cast<int32_t>(a.event) < static_cast<int32_t>(b.event);
}

}  // namespace

LogEntry HistoryCache::storedForm(const LogEntry& row)
{
    // A default `DeviceVars` supplies the values the table gives back for fields it does not keep.
    const DeviceVars unstored;
    LogEntry stored(row);
    // 12345 ms becomes 12000 ms, the time as a reread would give it.
    stored.dateTime = wholeSeconds(row.dateTime) * 1000;
    stored.vars.lineSense = unstored.lineSense;
    stored.vars.tDasko = unstored.tDasko;
    stored.vars.pDasko = unstored.pDasko;
    stored.flags.inShutdown = false;
    return stored;
}

void HistoryCache::load(const std::string& id, const std::vector<LogEntry>& rows)
{
    fRows[id].assign(rows.begin(), rows.end());
}

void HistoryCache::add(const LogEntry& row)
{
    std::deque<LogEntry>& rows = fRows[row.id];
    const LogEntry stored = storedForm(row);
    // `upper_bound` places the row after any rows with the same key, so rows with equal keys keep
    // the order they were added in.
    rows.insert(std::upper_bound(rows.begin(), rows.end(), stored, comesBefore), stored);
}

void HistoryCache::remove(const LogEntry& row)
{
    const auto found = fRows.find(row.id);
    if (found == fRows.end())
        return;
    std::deque<LogEntry>& rows = found->second;
    // Every kept row with that whole second and event goes, not just one.
    const auto [first, last] = std::equal_range(rows.begin(), rows.end(), storedForm(row), comesBefore);
    rows.erase(first, last);
}

void HistoryCache::prune(const std::string& id, int64_t until)
{
    const auto found = fRows.find(id);
    if (found == fRows.end())
        return;
    std::deque<LogEntry>& rows = found->second;
    if (until <= 0) {
        rows.clear();
        return;
    }
    // Seconds are compared, not milliseconds: `until` of 12999 drops a row at 12000. The loop
    // stops at the first later row, since rows are in time order.
    while (!rows.empty() && wholeSeconds(rows.front().dateTime) <= wholeSeconds(until))
        rows.pop_front();
}

std::vector<LogEntry> HistoryCache::rows(const std::string& id) const
{
    const auto found = fRows.find(id);
    if (found == fRows.end())
        return {};
    return {found->second.begin(), found->second.end()};
}

bool HistoryCache::holdsKeyOf(const LogEntry& row) const
{
    const auto found = fRows.find(row.id);
    if (found == fRows.end())
        return false;
    const LogEntry stored = storedForm(row);
    const std::deque<LogEntry>& rows = found->second;
    const auto [first, last] = std::equal_range(rows.begin(), rows.end(), stored, comesBefore);
    return first != last;
}

}  // namespace tarvello
