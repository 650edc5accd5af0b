#pragma once

#include <map>
#include <string>
#include <vector>

#include "model/telvadata.h"
#include "notifier/notifymessage.h"

namespace qel {
class Logger;
}

namespace tarvello {

class ClientManagerBase;

// What the notifier keeps of every device between two ticks, and the texts a
// user reads about what changed from one tick to the next: status changes,
// faults, shutdown countdowns starting, ending or cancelled, and a lasting
// loss of the link to the UPS.
class DeviceWatch {
public:
    // Ticks a lost link is counted before the loss is reported.
    static constexpr int LINK_LOSS_TICKS = 20;

    // Reads every device from the client and compares each one the watch
    // keeps with the tick before: one message per device, in id order, also
    // when it says nothing. Nothing when the client fails or lists no device;
    // a failure to read a device's countdown or settings forgets every device.
    std::vector<NotifyMessage> collect(ClientManagerBase& client, qel::Logger& logger);
    // Forgets the devices' states; the link watches and the countdowns seen
    // at zero stay.
    void forgetDevices();

private:
    // Takes the client's devices into the watch; false when nothing is to be
    // compared this tick.
    bool read(ClientManagerBase& client, qel::Logger& logger);
    // The message of one device; moves its current state to the previous one.
    NotifyMessage compare(const std::string& id, TelvaData& entry, qel::Logger& logger);
    std::string shutdownText(const std::string& id, const TelvaData& entry, bool gate);

    std::map<std::string, bool> fShutdownStarted;
    std::map<std::string, TelvaData> fDeviceData;
    std::map<std::string, EventStatus> fEventStatus;
};

}  // namespace tarvello
