#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "model/device.h"
#include "qel/json.h"

namespace tarvello::simulator {

// One value a command sets in a device's description, under one of its
// sections ("vars", "status") as the state file names them.
struct DeviceField {
    const char* section;
    const char* key;
    qel::JsonValue value;
};

// What the state file says: the simulated devices by id, which of them are
// unplugged, and which entry points are made to fail with what result. The
// description is kept as written, keys the driver does not know included, so
// that a command changes only the fields it sets.
class SimulatedState {
public:
    // Throws a SyntaxException for a text that is no JSON and a
    // DataFormatException naming what is wrong with the description; nothing
    // is taken then.
    static SimulatedState fromText(const std::string& text);
    // The description in the state file's layout.
    std::string toText() const;

    // Sets the fields in the description of a listed device, plugged in or
    // not; false for an id that is not listed.
    bool change(const std::string& id, const std::vector<DeviceField>& fields);
    // The device when it is plugged in, else null.
    const Device* present(const std::string& id) const;
    const std::map<std::string, Device>& presentDevices() const { return fPresent; }
    // The result an entry point is made to give instead of doing its work, or 0.
    int injectedResult(const char* entryPoint) const;

private:
    static SimulatedState fromJson(const qel::JsonObject& json);

    qel::JsonObject fJson;
    // Where each listed device's description lies in "devices".
    std::map<std::string, int> fPlaces;
    // The devices that are plugged in, as their descriptions give them.
    std::map<std::string, Device> fPresent;
    std::set<std::string> fUnplugged;
    std::map<std::string, int> fFailingCalls;
};

}  // namespace tarvello::simulator
