// Event detection: the rows that a device's change from one reading to the
// next writes into EVENTLOG.
#include "engine/devicetelva.h"
#include "engine/eventdetector.h"
#include "qel/appguard.h"

namespace tarvello {

void DeviceTelva::failToEvtLog(const std::string& id, const Device& old, const Device& cur)
{
    recordEvents(id, cur, EventDetector::failureEvents(old, cur));
}

void DeviceTelva::flagsToEvtLog(const std::string& id, const Device& old, const Device& cur)
{
    std::vector<LogEvent> found;
    {
        // The settle count lives in the tracked reading, from cycle to cycle.
        const std::lock_guard<std::mutex> lock(fLock);
        const auto entry = telvaData.find(id);
        if (entry == telvaData.end())
            return;
        found = EventDetector::statusEvents(old, cur, entry->second.actualState.linkUpCount);
    }
    fSteps.mains(id, EventDetector::mainsChange(old, cur));
    recordEvents(id, cur, found);
}

void DeviceTelva::recordEvents(const std::string& id, const Device& snapshot, const std::vector<LogEvent>& events)
{
    if (events.empty())
        return;
    const int64_t now = fClock->now();
    std::vector<LogEntry> rows;
    for (LogEvent event : events)
        rows.push_back(rowOf(id, snapshot, event, now));
    updateLog(store.eventLogDAO, eventLogs, rows);
}

}  // namespace tarvello
