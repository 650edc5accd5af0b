#include "simulatedstate.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "bindings/device_entries.h"
#include "qel/appguard.h"
#include "qel/exception.h"

namespace tarvello::simulator {

namespace {

constexpr const char* kEntryPoints[] = {
    device_entry::openDeviceManager::NAME,    device_entry::closeDeviceManager::NAME,
    device_entry::start::NAME,                device_entry::stop::NAME,
    device_entry::isRunning::NAME,            device_entry::getLogger::NAME,
    device_entry::getDevicesCount::NAME,      device_entry::getDeviceList::NAME,
    device_entry::getDevice::NAME,            device_entry::getDeviceConfig::NAME,
    device_entry::getDeviceConfigByModel::NAME, device_entry::getDetectionConfig::NAME,
    device_entry::shutdown::NAME,             device_entry::changeColor::NAME,
    device_entry::progNightOff::NAME,         device_entry::progWakeUp::NAME,
    device_entry::dischargeFullBattery::NAME, device_entry::setICBattery::NAME,
    device_entry::setLineSense::NAME,         device_entry::progDaskor::NAME,
    device_entry::setSchedule::NAME,          device_entry::changeAutonomy::NAME,
    device_entry::discoveryStatus::NAME};

bool isEntryPoint(const std::string& name)
{
    return std::any_of(std::begin(kEntryPoints), std::end(kEntryPoints),
                       [&](const char* entry) { return name == entry; });
}

[[noreturn]] void badContent(const std::string& what)
{
    throw qel::DataFormatException(what);
}

qel::JsonArray arrayAt(const qel::JsonObject& json, const char* key)
{
    const qel::JsonValue value = json.value(key);
    if (value.isUndefined())
        return {};
    if (!value.isArray())
        badContent(std::string("\"") + key + "\" is not an array");
    return value.toArray();
}

}  // namespace

SimulatedState SimulatedState::fromJson(const qel::JsonObject& json)
{
    SimulatedState state;
    const qel::JsonArray devices = arrayAt(json, "devices");
    for (int i = 0; i < devices.size(); ++i) {
        if (!devices.at(i).isObject())
            badContent("device " + std::to_string(i + 1) + " is not an object");
        Device device;
        device.fromJson(devices.at(i).toObject());
        if (device.id.empty())
            badContent("device " + std::to_string(i + 1) + " has no \"id\"");
        // The driver reports the devices it can talk to.
        device.flags.connected = true;
        state.fDevices[device.id] = device;
    }
    const qel::JsonArray unplugged = arrayAt(json, "unplugged");
    for (int i = 0; i < unplugged.size(); ++i) {
        if (!unplugged.at(i).isString())
            badContent("\"unplugged\" holds something other than a device id");
        state.fUnplugged.insert(unplugged.at(i).toStr());
    }
    const qel::JsonValue failing = json.value("failingCalls");
    if (!failing.isUndefined() && !failing.isObject())
        badContent("\"failingCalls\" is not an object");
    const qel::JsonObject calls = failing.toObject();
    for (const std::string& name : calls.keys()) {
        const double result = calls.value(name).toDouble();
        if (!isEntryPoint(name))
            badContent("\"failingCalls\" names \"" + name + "\", which is no entry point");
        if (!calls.value(name).isDouble() || !(result < 0) || result != std::trunc(result) || result < INT32_MIN)
            badContent("\"failingCalls\" gives \"" + name + "\" a result that is not a negative whole number");
        state.fFailingCalls[name] = static_cast<int>(result);
    }
    return state;
}

qel::JsonObject SimulatedState::toJson() const
{
    qel::JsonArray devices;
    for (const auto& [id, device] : fDevices)
        devices.append(qel::JsonValue(device.toJson()));
    qel::JsonArray unplugged;
    for (const std::string& id : fUnplugged)
        unplugged.append(qel::JsonValue(id));
    qel::JsonObject failing;
    for (const auto& [name, result] : fFailingCalls)
        failing.setValue(name, qel::JsonValue(result));

    qel::JsonObject json;
    json.setValue("devices", qel::JsonValue(devices));
    json.setValue("unplugged", qel::JsonValue(unplugged));
    json.setValue("failingCalls", qel::JsonValue(failing));
    return json;
}

Device* SimulatedState::present(const std::string& id)
{
    const auto found = fDevices.find(id);
    if (found == fDevices.end() || fUnplugged.count(id))
        return nullptr;
    return &found->second;
}

std::map<std::string, Device> SimulatedState::presentDevices() const
{
    std::map<std::string, Device> devices;
    for (const auto& [id, device] : fDevices) {
        if (!fUnplugged.count(id))
            devices.emplace(id, device);
    }
    return devices;
}

int SimulatedState::injectedResult(const char* entryPoint) const
{
    const auto found = fFailingCalls.find(entryPoint);
    return found == fFailingCalls.end() ? 0 : found->second;
}

}  // namespace tarvello::simulator
