#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "qel/mutex.h"

// The commands the cloud sends to the devices over MQTT. They arrive on the
// MQTT library's thread and are carried out by the cycle's thread, one at a
// time, so they wait here under one lock.
namespace tarvello {

// The command topics below a device's topic base, each base + "/" + name.
constexpr std::array<const char*, 4> CLOUD_COMMAND_NAMES = {"discharge", "setshutdown", "setcolor", "clearevents"};

// The pending command and the value every command's payload last set. A
// value stays until a later payload of its command sets it again.
struct CloudCommand {
    std::string name;  // one of CLOUD_COMMAND_NAMES; empty when none is pending
    std::string deviceId;
    int shutdown = 0;   // 1 "on", 0 "off": the countdown is cancelled
    int discharge = 0;  // 0 "off", 1 "on" (normal test), 2 "fast"
    int clearEvents = 0;
    int red = 0;
    int green = 0;
    int blue = 0;
    int random = 0;
};

class CloudCommandBox {
public:
    // Accepts the command topics below this base for the device.
    void setTopicBase(const std::string& deviceId, const std::string& base);

    // Takes one message: a command topic below a known base with a payload
    // of that command's form makes it the pending command, replacing one not
    // yet carried out. Anything else (another topic, an unknown command, a
    // payload too short or of no known form) changes nothing. Lengths are
    // honoured; nothing is read past them. Returns whether it was taken.
    bool receive(const char* topic, size_t topicLength, const void* payload, size_t payloadLength);

    // Takes a message the broker kept (retained): an old command, which the
    // broker hands out again on every new subscription, so on every
    // reconnect. It is never carried out: a command runs when it is sent.
    // Returns whether it was a command topic receive() would have taken.
    bool refuseRetained(const char* topic, size_t topicLength);
    // "<command> for <device id>" of each command whose retained message was
    // refused since the last call, each only the first time ever.
    std::vector<std::string> takeRefusedRetained();

    // The pending command with the current values, by value; none is pending
    // afterwards.
    CloudCommand take();

private:
    // The device and command of a command topic below a known base; false
    // for any other topic. Called under the lock.
    bool commandTopic(const std::string& topic, std::string& deviceId, std::string& command) const;
    // Sets the command's value from the payload; false for no known form.
    bool readPayload(const std::string& name, const unsigned char* payload, size_t length);

    qel::Mutex fLock;
    std::map<std::string, std::string> fTopicBases;  // device id to base
    CloudCommand fCommand;
    // Refused retained commands, each "<command> for <device id>": all told
    // so far, and those not yet taken.
    std::set<std::string> fRetainedTold;
    std::vector<std::string> fRetainedToTell;
};

}  // namespace tarvello
