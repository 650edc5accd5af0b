// Fuzz entry point of the cloud's command messages: one input is one MQTT
// message as the broker delivers it to nimsvc, handed to the command box the
// MQTT library's thread fills. Any outcome that breaks the box's rules ends
// the run.
//
// Input: the topic on the first line; everything after it is the payload.
// Two devices have topic bases, as after the connector's first publishing.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "cloud/cloudcommands.h"

namespace {

using tarvello::CLOUD_COMMAND_NAMES;
using tarvello::CloudCommand;
using tarvello::CloudCommandBox;

const std::map<std::string, std::string> TOPIC_BASES = {
    {"SIM1200001", "ups/SIM12000011700000000000"},
    {"SIM1200002", "ups/SIM12000021700000000123"},
};

CloudCommandBox& box()
{
    static CloudCommandBox* instance = [] {
        auto* created = new CloudCommandBox();
        for (const auto& [deviceId, base] : TOPIC_BASES)
            created->setTopicBase(deviceId, base);
        return created;
    }();
    return *instance;
}

std::string values(const CloudCommand& c)
{
    return "shutdown=" + std::to_string(c.shutdown) + " discharge=" + std::to_string(c.discharge) +
           " clear=" + std::to_string(c.clearEvents) + " rgb=" + std::to_string(c.red) + "," +
           std::to_string(c.green) + "," + std::to_string(c.blue) + "," + std::to_string(c.random);
}

[[noreturn]] void broken(const std::string& rule, const std::string& topic, const CloudCommand& taken)
{
    std::fprintf(stderr, "command rule broken: %s\n  topic <%s>\n  taken <%s@%s> %s\n", rule.c_str(), topic.c_str(),
                 taken.name.c_str(), taken.deviceId.c_str(), values(taken).c_str());
    std::abort();
}

bool inRange(int value, int low, int high) { return value >= low && value <= high; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto* end = data + size;
    const auto* newline = std::find(data, end, '\n');
    const std::string topic(data, newline);
    const auto* payloadStart = newline == end ? end : newline + 1;
    const size_t payloadSize = static_cast<size_t>(end - payloadStart);

    // Copies of exactly the message's bytes on the heap, as the MQTT library
    // hands them over, so a read past either end is caught.
    const std::unique_ptr<char[]> topicBytes(new char[topic.size()]);
    topic.copy(topicBytes.get(), topic.size());
    const std::unique_ptr<unsigned char[]> payloadBytes(new unsigned char[payloadSize]);
    std::copy(payloadStart, end, payloadBytes.get());

    CloudCommandBox& commands = box();
    const CloudCommand before = commands.take();
    const bool taken = commands.receive(topicBytes.get(), topic.size(), payloadSize == 0 ? nullptr : payloadBytes.get(),
                                        payloadSize);
    const CloudCommand after = commands.take();

    if (taken != !after.name.empty())
        broken("a message is pending exactly when it was taken", topic, after);
    if (!taken) {
        if (values(after) != values(before))
            broken("a message not taken changes no value", topic, after);
        return 0;
    }
    const auto base = TOPIC_BASES.find(after.deviceId);
    if (base == TOPIC_BASES.end() || topic != base->second + "/" + after.name)
        broken("a command is taken only from its device's own topic", topic, after);
    if (std::find(CLOUD_COMMAND_NAMES.begin(), CLOUD_COMMAND_NAMES.end(), after.name) == CLOUD_COMMAND_NAMES.end())
        broken("only a known command is taken", topic, after);
    if (!inRange(after.shutdown, 0, 1) || !inRange(after.discharge, 0, 2) || !inRange(after.clearEvents, 0, 1) ||
        !inRange(after.red, 0, 255) || !inRange(after.green, 0, 255) || !inRange(after.blue, 0, 255) ||
        !inRange(after.random, 0, 255))
        broken("every value stays in its command's range", topic, after);
    return 0;
}
