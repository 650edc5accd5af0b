#pragma once

#include <map>
#include <string>
#include <vector>

#include "model/device.h"
#include "model/devicesettings.h"
#include "model/logentry.h"

// The events the cloud connector records on its own, numbered apart from the
// engine's, and the short event history it keeps per device for the cloud.
namespace tarvello {

// The cloud event codes that the change from `previous` to `current` of one
// device raises, in the order they are recorded: status bits that turned on,
// then those that turned off, then faults that turned on. A first snapshot
// compared with an empty one raises the events of every condition it shows.
std::vector<LogEvent> cloudEvents(const Device& previous, const Device& current);

// The ten latest cloud events of each device and which histories changed
// since their last upload. Used by the cycle's thread only.
class CloudEventLog {
public:
    // The device's history; an empty one when the device is new.
    DeviceEventApp& history(const std::string& id);
    // Takes the history the service keeps for the device.
    void replace(const std::string& id, const DeviceEventApp& history);
    // Records the cloud events of one device's change and the connection and
    // state marks that go with them.
    void record(const std::string& id, const Device& previous, const Device& current);
    // Records one event as the newest pair (now, in seconds since the epoch);
    // the oldest of ten pairs is lost. Marks the history for upload.
    void holdNewEvent(const std::string& id, LogEvent code);

    // Some history changed since uploads last began.
    bool uploadPending() const { return fPending; }
    // Uploads begin: the pending mark goes.
    void beginUpload() { fPending = false; }
    // Whether the device's history changed since its last upload; the mark
    // goes, so a failed upload waits for the next event.
    bool takeChanged(const std::string& id);

private:
    std::map<std::string, DeviceEventApp> fHistories;
    std::map<std::string, bool> fChanged;
    bool fPending = false;
};

}  // namespace tarvello
