/*
 * Holds the one pending cloud command between two threads, and every public method takes fLock.
 * The MQTT library's thread calls receive and refuseRetained; the cycle's thread calls take and
 * takeRefusedRetained. A message is matched to a device by its registered topic base, and its
 * payload is then parsed for its command straight into the shared CloudCommand. The name and
 * device are set only after both steps succeed. Each refused retained command is queued once for
 * the cycle to log.
 */
#include "cloud/cloudcommands.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "qel/appguard.h"

namespace tarvello {

namespace {

// The payload begins with the word; what follows it does not matter.
bool beginsWith(const unsigned char* payload, size_t length, const char* word)
{
    const size_t size = std::strlen(word);
    return length >= size && std::memcmp(payload, word, size) == 0;
}

// A colour is four values, each the first byte of an eight-byte slot.
constexpr size_t COLOR_SLOT = 8;
// Reaching the fourth value, at offset 24, takes 25 bytes: 3 * 8 + 1.
constexpr size_t COLOR_PAYLOAD_SIZE = 3 * COLOR_SLOT + 1;
// Clearing the history is asked for by the byte 1, not the digit.
constexpr unsigned char CLEAR_EVENTS_BYTE = 1;

}  // namespace

void CloudCommandBox::setTopicBase(const std::string& deviceId, const std::string& base)
{
    const std::lock_guard<qel::Mutex> lock(fLock);
    fTopicBases[deviceId] = base;
}

bool CloudCommandBox::commandTopic(const std::string& topic, std::string& deviceId, std::string& command) const
{
    for (const auto& [id, base] : fTopicBases) {
        // A match needs the base, then a '/', then at least one more character. With base "ups/X",
        // "ups/X/setcolor" matches, while "ups/X" and "ups/XY/setcolor" do not. The first match in
        // id order wins. The remainder becomes the command even if it holds further slashes, and
        // readPayload turns away unknown names.
        if (topic.size() <= base.size() || topic.compare(0, base.size(), base) != 0 || topic[base.size()] != '/')
            continue;
        deviceId = id;
        command = topic.substr(base.size() + 1);
        return true;
    }
    return false;
}

bool CloudCommandBox::receive(const char* topic, size_t topicLength, const void* payload, size_t payloadLength)
{
    // A null payload is let through only with zero length, and that length then fails every
    // command's length check.
    if (!topic || (!payload && payloadLength > 0))
        return false;
    const std::string name(topic, topicLength);
    const auto* bytes = static_cast<const unsigned char*>(payload);

    const std::lock_guard<qel::Mutex> lock(fLock);
    std::string deviceId;
    std::string command;
    // On failure, a command already pending keeps its name, its device and its values.
    if (!commandTopic(name, deviceId, command) || !readPayload(command, bytes, payloadLength))
        return false;
    fCommand.name = command;
    fCommand.deviceId = deviceId;
    return true;
}

bool CloudCommandBox::refuseRetained(const char* topic, size_t topicLength)
{
    if (!topic)
        return false;
    const std::lock_guard<qel::Mutex> lock(fLock);
    std::string deviceId;
    std::string command;
    if (!commandTopic(std::string(topic, topicLength), deviceId, command) ||
        std::find(CLOUD_COMMAND_NAMES.begin(), CLOUD_COMMAND_NAMES.end(), command) == CLOUD_COMMAND_NAMES.end())
        return false;
    // Only known names and ids reach the log, never the broker's text.
    const std::string notice = command + " for " + deviceId;
    // insert reports whether the notice is new. A repeat on every reconnect still returns true but
    // is queued only once.
    if (fRetainedTold.insert(notice).second)
        fRetainedToTell.push_back(notice);
    return true;
}

std::vector<std::string> CloudCommandBox::takeRefusedRetained()
{
    const std::lock_guard<qel::Mutex> lock(fLock);
    std::vector<std::string> notices;
    notices.swap(fRetainedToTell);
    return notices;
}

bool CloudCommandBox::readPayload(const std::string& name, const unsigned char* payload, size_t length)
{
    if (name == "setshutdown") {
        if (beginsWith(payload, length, "on"))
            fCommand.shutdown = 1;
        else if (beginsWith(payload, length, "off"))
            fCommand.shutdown = 0;
        else
            return false;
        return true;
    }
    if (name == "setcolor") {
        if (length < COLOR_PAYLOAD_SIZE)
            return false;
        fCommand.red = payload[0];
        fCommand.green = payload[COLOR_SLOT];
        fCommand.blue = payload[2 * COLOR_SLOT];
        // Each colour value is a single byte, so it runs from 0 to 255; the bytes between the
        // slots are ignored.
        fCommand.random = payload[3 * COLOR_SLOT];
        return true;
    }
    if (name == "clearevents") {
        if (length < 1 || payload[0] != CLEAR_EVENTS_BYTE)
            return false;
        fCommand.clearEvents = 1;
        return true;
    }
    if (name == "discharge") {
        if (beginsWith(payload, length, "off"))
            fCommand.discharge = 0;
        else if (beginsWith(payload, length, "on"))
            fCommand.discharge = 1;
        else if (beginsWith(payload, length, "fast"))
            fCommand.discharge = 2;
        else
            return false;
        return true;
    }
    return false;
}

CloudCommand CloudCommandBox::take()
{
    const std::lock_guard<qel::Mutex> lock(fLock);
    CloudCommand pending = fCommand;
    // Only the name is cleared, so the values stay for later payloads of the same command.
    fCommand.name.clear();
    return pending;
}

}  // namespace tarvello
