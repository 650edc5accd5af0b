/*
 * Parses the state file's JSON into the present devices by id, the set of unplugged ids and the
 * injected result of each entry point, and throws on any layout it cannot use. The parsed JSON is
 * also kept whole in fJson. change edits a device's sections there and rebuilds that device from
 * the edited description, and toText writes the whole JSON back. fPlaces maps each id to its index
 * in "devices", which change relies on, so the order of "devices" in fJson stays as it was read.
 */
#include "simulatedstate.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <algorithm>
#include <cmath>
#include <iterator>

#include "bindings/device_entries.h"
#include "qel/appguard.h"
#include "qel/exception.h"

namespace tarvello::simulator {

namespace {

// The only names "failingCalls" may use: a name not listed here makes the whole file be refused,
// so a misspelled entry point is reported instead of silently injecting nothing.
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

// The device a description in the state file gives. Measurements it leaves
// out keep their defaults (-1: no timer running), not the JSON reader's 0,
// which would be a night-off or shutdown timer that runs out now.
Device described(const qel::JsonObject& description)
{
    // The file's vars are laid over the serialized defaults key by key, so a file giving one var
    // keeps every other at its DeviceVars value; a var given as an object replaces the default
    // object whole.
    qel::JsonObject vars = DeviceVars().toJson();
    const qel::JsonObject given = description.value("vars").toObject();
    for (const std::string& key : given.keys())
        vars.setValue(key, given.value(key));
    qel::JsonObject complete = description;
    complete.setValue("vars", qel::JsonValue(vars));
    Device device;
    device.fromJson(complete);
    // The driver reports the devices it can talk to.
    device.flags.connected = true;
    return device;
}

qel::JsonArray arrayAt(const qel::JsonObject& json, const char* key)
{
    const qel::JsonValue value = json.value(key);
    // A missing key counts as an empty array, so a file without "unplugged" or "devices" is taken
    // and lists no device.
    if (value.isUndefined())
        return {};
    if (!value.isArray())
        badContent(std::string("\"") + key + "\" is not an array");
    return value.toArray();
}

}  // namespace

SimulatedState SimulatedState::fromText(const std::string& text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(text.data(), int(text.size())), &error);
    if (error.error != QJsonParseError::NoError)
        throw qel::SyntaxException("does not parse: " + error.errorString().toStdString() + " at offset " +
                                   std::to_string(error.offset));
    if (!document.isObject())
        badContent("does not hold a JSON object");
    return fromJson(qel::JsonObject(document.object()));
}

SimulatedState SimulatedState::fromJson(const qel::JsonObject& json)
{
    SimulatedState state;
    state.fJson = json;
    const qel::JsonArray unplugged = arrayAt(json, "unplugged");
    for (int i = 0; i < unplugged.size(); ++i) {
        if (!unplugged.at(i).isString())
            badContent("\"unplugged\" holds something other than a device id");
        // An unplugged id need not name a listed device; one that names none is kept and has no
        // effect.
        state.fUnplugged.insert(unplugged.at(i).toStr());
    }
    const qel::JsonArray devices = arrayAt(json, "devices");
    for (int i = 0; i < devices.size(); ++i) {
        if (!devices.at(i).isObject())
            badContent("device " + std::to_string(i + 1) + " is not an object");
        const Device device = described(devices.at(i).toObject());
        if (device.id.empty())
            badContent("device " + std::to_string(i + 1) + " has no \"id\"");
        // i is the index in "devices" while messages count from 1, so a duplicate at indices 0 and
        // 2 is reported as device 3 repeating the id of device 1.
        const auto [place, added] = state.fPlaces.emplace(device.id, i);
        if (!added)
            badContent("device " + std::to_string(i + 1) + " repeats the id \"" + device.id + "\" of device " +
                       std::to_string(place->second + 1));
        // An unplugged device still gets a place, so a command can change its description, but it
        // stays out of fPresent and no read sees it.
        if (!state.fUnplugged.count(device.id))
            state.fPresent.emplace(device.id, device);
    }
    const qel::JsonValue failing = json.value("failingCalls");
    if (!failing.isUndefined() && !failing.isObject())
        badContent("\"failingCalls\" is not an object");
    const qel::JsonObject calls = failing.toObject();
    for (const std::string& name : calls.keys()) {
        const double result = calls.value(name).toDouble();
        if (!isEntryPoint(name))
            badContent("\"failingCalls\" names \"" + name + "\", which is no entry point");
        // Before the cast the result must be a JSON number that is negative, whole and no lower
        // than INT32_MIN: -3 passes, while 0, -2.5, a string and -3e10 are refused.
        if (!calls.value(name).isDouble() || !(result < 0) || result != std::trunc(result) || result < INT32_MIN)
            badContent("\"failingCalls\" gives \"" + name + "\" a result that is not a negative whole number");
        state.fFailingCalls[name] = static_cast<int>(result);
    }
    return state;
}

std::string SimulatedState::toText() const
{
    return qel::JsonDocument(fJson).toJson(true);
}

bool SimulatedState::change(const std::string& id, const std::vector<DeviceField>& fields)
{
    const auto place = fPlaces.find(id);
    if (place == fPlaces.end())
        return false;
    qel::JsonArray devices = fJson.value("devices").toArray();
    qel::JsonObject description = devices.at(place->second).toObject();
    for (const DeviceField& field : fields) {
        qel::JsonObject section = description.value(field.section).toObject();
        // Each field sets only its own key; the section's other keys stay as the file gave them.
        section.setValue(field.key, field.value);
        description.setValue(field.section, qel::JsonValue(section));
    }
    devices.replace(place->second, qel::JsonValue(description));
    fJson.setValue("devices", qel::JsonValue(devices));
    // Unplugged devices change only in fJson. A present one is rebuilt through described, so vars
    // its description lacks are back at their defaults and connected is set again.
    if (!fUnplugged.count(id))
        fPresent[id] = described(description);
    return true;
}

const Device* SimulatedState::present(const std::string& id) const
{
    const auto found = fPresent.find(id);
    return found == fPresent.end() ? nullptr : &found->second;
}

int SimulatedState::injectedResult(const char* entryPoint) const
{
    // A name without an entry gives 0, which no injected result can equal, since fromJson admits
    // only negative ones.
    const auto found = fFailingCalls.find(entryPoint);
    return found == fFailingCalls.end() ? 0 : found->second;
}

}  // namespace tarvello::simulator
