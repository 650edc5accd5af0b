#pragma once

#include <map>
#include <set>
#include <string>

#include "model/device.h"
#include "qel/json.h"

namespace tarvello::simulator {

// What the state file says: the simulated devices by id, which of them are
// unplugged, and which entry points are made to fail with what result.
class SimulatedState {
public:
    // Throws DataFormatException naming what is wrong; nothing is taken then.
    static SimulatedState fromJson(const qel::JsonObject& json);
    qel::JsonObject toJson() const;

    // The device when it is plugged in, else null.
    Device* present(const std::string& id);
    std::map<std::string, Device> presentDevices() const;
    // The result an entry point is made to give instead of doing its work, or 0.
    int injectedResult(const char* entryPoint) const;

private:
    std::map<std::string, Device> fDevices;
    std::set<std::string> fUnplugged;
    std::map<std::string, int> fFailingCalls;
};

}  // namespace tarvello::simulator
