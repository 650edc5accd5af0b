/*
 * Fakes the service behind the REST server: each refresh reads a simulator state file, compares
 * each device with its previous state to write engine-style events and start or reset shutdown
 * countdowns, and publishes every device with its catalogue entry, policy and counter into the
 * server's cache. The request methods first call the FakeWebServer method of the same name, then,
 * for LOCAL_HOST only, change policies, countdowns, schedules or mail settings under fLock.
 * History rows for the hour, day and month charts are seeded at the first connection, and the hour
 * rows are trimmed to the last hour.
 */
#include "scripted_service.h"

#include <cmath>
#include <fstream>
#include <optional>
#include <sstream>

#include "qel/datetime.h"

using tarvello::Device;
using tarvello::LogEntry;
using tarvello::ShutdownCause;

namespace {

constexpr unsigned long REFRESH_MS = 1000;
constexpr int64_t MINUTE_MS = 60 * 1000;
constexpr int64_t HOUR_MS = 60 * MINUTE_MS;
// DAY_MS is 86 400 000 and HOUR_MS 3 600 000.
constexpr int64_t DAY_MS = 24 * HOUR_MS;

// Event numbers of the engine's event log that the fake writes.
enum Event {
    ENGINE_STARTED = 0,
    ON_BATTERY = 10,
    ON_MAINS = 11,
    SETTLED = 31,
    MANUAL_SHUTDOWN = 37,
    COLOUR_CHANGED = 41,
    SHUTDOWN_CANCELLED = 50,
};

// No value when the file cannot be opened or its text is not a JSON object.
std::optional<qel::JsonObject> readJsonFile(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    qel::JsonDocument document;
    document.fromJson(text.str());
    if (!document.isObject())
        return std::nullopt;
    return document.object();
}

// A history row of the device at `time`, its load swinging gently over the
// hours so that a chart of it shows something.
LogEntry sample(const Device& device, int64_t time)
{
    LogEntry row;
    row.id = device.id;
    row.event = tarvello::LogEvent::Sample;
    row.dateTime = time;
    row.vars = device.vars;
    row.flags = device.flags;
    row.fail = device.fail;
    // Hours into the day as a fraction: a time 6 hours into the day gives 6.0, so pOutput is
    // scaled by 1 + 0.3 × sin 6 ≈ 0.916 and vInput moves by 2 × sin 18 ≈ -1.50.
    const double phase = static_cast<double>(time % DAY_MS) / HOUR_MS;
    row.vars.pOutput = static_cast<float>(device.vars.pOutput * (1.0 + 0.3 * std::sin(phase)));
    row.vars.vInput = static_cast<float>(device.vars.vInput + 2.0 * std::sin(phase * 3.0));
    return row;
}

// A null id becomes the empty key, which readState never stores as a device.
std::string keyOf(const char* id) { return id ? id : ""; }

// `count` rows `spacing` apart, the last one at `end`.
void addHistory(std::vector<LogEntry>& rows, const Device& device, int64_t end, int count, int64_t spacing)
{
    // Oldest first: with count 96, spacing 15 minutes and end now, the first row is at now minus
    // 23 h 45 min and the last at now.
    for (int i = count - 1; i >= 0; --i)
        rows.push_back(sample(device, end - i * spacing));
}

}  // namespace

// The catalogue is read once; when it is missing, each device later gets a default-constructed
// config from fCatalogue.
ScriptedService::ScriptedService(const std::string& installDir, bool remotePeers)
    : fStatePath(installDir + "simulator/devices.json"), fRemotePeers(remotePeers), fRefresh(*this)
{
    loadCatalogue(installDir + "conf/devices.json");
}

ScriptedService::~ScriptedService()
{
    // The timer and the server's handlers use this object's members.
    fRefresh.stop();
    stop();
}

void ScriptedService::startRefresh()
{
    // One refresh at once, so the cache holds the devices before the first tick a second later.
    refresh();
    fRefresh.start(REFRESH_MS);
}

void ScriptedService::handler(Request& request, qel::HttpServerEvent event, Response& response)
{
    // Events other than requests, and all events when remote peers are off, pass through
    // unchanged.
    if (event != qel::HTTP_EVENT_REQUEST || !fRemotePeers)
        return FakeWebServer::handler(request, event, response);
    // The same request, from another computer.
    qel::HttpMessage message;
    message.method = Request::httpMethodToStr(request.method());
    message.uri = request.uri();
    message.query = request.queryString();
    message.proto = request.proto();
    message.headers = request.headers();
    message.body = request.body();
    message.remoteIp = REMOTE_PEER;
    // The request refers to `message`, which lives on this frame until the handler returns.
    Request remote(&message);
    FakeWebServer::handler(remote, event, response);
}

void ScriptedService::loadCatalogue(const std::string& path)
{
    const std::optional<qel::JsonObject> catalogue = readJsonFile(path);
    if (!catalogue)
        return;
    const qel::JsonArray models = catalogue->value("devices").toArray();
    for (int i = 0; i < models.size(); ++i) {
        tarvello::DeviceConfig model;
        model.fromJson(models.at(i).toObject());
        // Keyed by family and model; a later entry with the same pair replaces the earlier one.
        fCatalogue[{model.family, model.model}] = model;
    }
}

std::map<std::string, Device> ScriptedService::readState() const
{
    std::map<std::string, Device> devices;
    const std::optional<qel::JsonObject> state = readJsonFile(fStatePath);
    if (!state)
        return devices;
    const qel::JsonArray unplugged = state->value("unplugged").toArray();
    const qel::JsonArray listed = state->value("devices").toArray();
    for (int i = 0; i < listed.size(); ++i) {
        Device device;
        device.fromJson(listed.at(i).toObject());
        if (device.id.empty())
            continue;
        if (unplugged.contains(qel::JsonValue(device.id))) {
            // A device the driver no longer reports: known, without readings.
            Device lost;
            lost.id = device.id;
            lost.family = device.family;
            lost.model = device.model;
            lost.name = device.name;
            device = lost;
        } else {
            // Reported devices are connected, and their last reading time moves to now on each
            // read.
            device.flags.connected = true;
            device.last = qel::DateTime::now();
        }
        // Of two entries with the same id, the later one wins.
        devices[device.id] = device;
    }
    return devices;
}

void ScriptedService::refresh()
{
    // The file is read before fLock is taken, so request methods are not held up by disk reads.
    std::map<std::string, Device> state = readState();
    std::map<std::string, tarvello::TelvaData> cache;
    {
        std::lock_guard<std::mutex> guard(fLock);
        // A file caught half-written, or missing, leaves the last state in
        // force, as the simulated driver does.
        if (!state.empty()) {
            for (const auto& [id, current] : state) {
                auto previous = fDevices.find(id);
                // A new id is compared with a default Device; ids gone from the file are not
                // compared and simply drop out below.
                applyRules(previous != fDevices.end() ? previous->second : Device(), current);
            }
            fDevices = state;
        }
        const int64_t now = qel::DateTime::now();
        for (const auto& [id, device] : fDevices) {
            // operator[] creates the counter and policy of a new id; the policy gets its id here.
            tarvello::RegressiveCounter& counter = fCounters[id];
            tarvello::DeviceShutCfg& policy = fPolicies[id];
            policy.id = id;
            if (policy.enabled)
                counter.update();
            else
                counter.reset();
            // Only connected devices add a row to the hour chart, one per tick.
            if (device.flags.connected)
                fHourRows.push_back(sample(device, now));
            tarvello::TelvaData& data = cache[id];
            data.actualState = device;
            data.config = fCatalogue[{device.family, device.model}];
            data.shutCfg = policy;
            data.regressiveCounter = counter;
            data.actualRegressive = counter.value();
        }
        // Rows older than an hour are removed from the front, which holds the oldest since rows
        // are appended in time order.
        while (!fHourRows.empty() && fHourRows.front().dateTime < now - HOUR_MS)
            fHourRows.erase(fHourRows.begin());
    }
    // The cache has a lock of its own, which the server's handlers take
    // before they call this service: never take it under fLock.
    updateDevices(LOCAL_HOST, cache);
}

void ScriptedService::applyRules(const Device& previous, const Device& current)
{
    const std::string& id = current.id;
    if (current.flags.connected && !previous.flags.connected) {
        addEvent(current, ENGINE_STARTED);
        addEvent(current, SETTLED);
        // An empty day history marks the first connection of this run, so only that device gets
        // seeded rows; rowsOf finds none for the others.
        if (fDayRows.empty()) {
            // A history from before this run, as a service running for a
            // while has.
            const int64_t now = qel::DateTime::now();
            // 118 rows 30 s apart ending a minute ago: the oldest is 3570 s old, so it leaves the
            // hour list 30 s later.
            addHistory(fHourRows, current, now - MINUTE_MS, 118, 30 * 1000);
            addHistory(fDayRows, current, now, 96, 15 * MINUTE_MS);
            addHistory(fMonthRows, current, now, 30, DAY_MS);
        }
    }
    // Called from refresh under fLock; operator[] creates an entry for a new id.
    const tarvello::DeviceShutCfg& policy = fPolicies[id];
    tarvello::RegressiveCounter& counter = fCounters[id];
    // The countdown is counterOpBattery × 60000, e.g. 5 gives 300000.
    if (current.flags.opBattery && !previous.flags.opBattery) {
        addEvent(current, ON_BATTERY);
        if (policy.enabled)
            counter.start(ShutdownCause::EndAutonomy, policy.counterOpBattery * 60000UL);
    } else if (!current.flags.opBattery && previous.flags.opBattery) {
        addEvent(current, ON_MAINS);
        // Only the EndAutonomy cause is reset, whether or not the policy is enabled.
        counter.reset(ShutdownCause::EndAutonomy);
    }
}

void ScriptedService::addEvent(const Device& device, int event)
{
    // The event row carries the device's readings at this moment, then its event is overwritten.
    LogEntry row = sample(device, qel::DateTime::now());
    row.event = static_cast<tarvello::LogEvent>(event);
    fEvents.push_back(row);
}

std::vector<LogEntry> ScriptedService::rowsOf(const std::vector<LogEntry>& rows, const char* id) const
{
    std::vector<LogEntry> selected;
    for (const LogEntry& row : rows) {
        if (row.id == keyOf(id))
            selected.push_back(row);
    }
    return selected;
}

// A null host never acts.
bool ScriptedService::acts(const char* host) { return host && std::string(host) == LOCAL_HOST; }

void ScriptedService::putDeviceShutdown(const char* host, const char* id)
{
    FakeWebServer::putDeviceShutdown(host, id);
    std::lock_guard<std::mutex> guard(fLock);
    const std::string key = keyOf(id);
    auto device = fDevices.find(key);
    // Short-circuit order means fPolicies gains an entry only for a known device on the local
    // host.
    if (!acts(host) || device == fDevices.end() || !fPolicies[key].enabled)
        return;
    tarvello::RegressiveCounter& counter = fCounters[key];
    // A repeated request during a running manual countdown neither restarts it nor writes a second
    // event; the length is counterManual × 1000, e.g. 30 gives 30000.
    if (!counter.isActive(ShutdownCause::Manual)) {
        counter.start(ShutdownCause::Manual, fPolicies[key].counterManual * 1000UL);
        addEvent(device->second, MANUAL_SHUTDOWN);
    }
}

void ScriptedService::delDeviceShutdown(const char* host, const char* id)
{
    FakeWebServer::delDeviceShutdown(host, id);
    std::lock_guard<std::mutex> guard(fLock);
    const std::string key = keyOf(id);
    auto device = fDevices.find(key);
    // The event is written only when a countdown was active, so a repeated cancel writes nothing.
    if (!acts(host) || device == fDevices.end() || !fCounters[key].isActive())
        return;
    fCounters[key].reset();
    addEvent(device->second, SHUTDOWN_CANCELLED);
}

void ScriptedService::putDeviceChangeColor(const char* host, const char* id, int red, int green, int blue,
                                           bool random)
{
    FakeWebServer::putDeviceChangeColor(host, id, red, green, blue, random);
    std::lock_guard<std::mutex> guard(fLock);
    auto device = fDevices.find(keyOf(id));
    // Colour changes are only logged; no colour is kept.
    if (acts(host) && device != fDevices.end())
        addEvent(device->second, COLOUR_CHANGED);
}

tarvello::DeviceSchedule ScriptedService::getDeviceSchedule(const char* host, const char* id)
{
    FakeWebServer::getDeviceSchedule(host, id);
    std::lock_guard<std::mutex> guard(fLock);
    // An unknown id gets a default schedule, inserted by operator[].
    return fSchedules[keyOf(id)];
}

void ScriptedService::putDeviceSetSchedule(const char* host, const char* id, qel::JsonObject body)
{
    FakeWebServer::putDeviceSetSchedule(host, id, body);
    tarvello::DeviceSchedule schedule;
    schedule.fromJson(body);
    // Like the engine, a schedule without a next switch-off is not taken.
    if (!acts(host) || schedule.utcOff == 0)
        return;
    // The id from the request path replaces any id in the body; status 1 marks the schedule as
    // taken.
    schedule.id = keyOf(id);
    schedule.status = 1;
    std::lock_guard<std::mutex> guard(fLock);
    fSchedules[schedule.id] = schedule;
}

std::vector<LogEntry> ScriptedService::getDeviceLog(const char* host, const char* id)
{
    FakeWebServer::getDeviceLog(host, id);
    std::lock_guard<std::mutex> guard(fLock);
    // The filtered copy is made under the lock, so the caller gets a snapshot.
    return rowsOf(fEvents, id);
}

std::vector<LogEntry> ScriptedService::getDeviceLogHour(const char* host, const char* id)
{
    FakeWebServer::getDeviceLogHour(host, id);
    std::lock_guard<std::mutex> guard(fLock);
    return rowsOf(fHourRows, id);
}

std::vector<LogEntry> ScriptedService::getDeviceLogDay(const char* host, const char* id)
{
    FakeWebServer::getDeviceLogDay(host, id);
    std::lock_guard<std::mutex> guard(fLock);
    return rowsOf(fDayRows, id);
}

std::vector<LogEntry> ScriptedService::getDeviceLogMonth(const char* host, const char* id)
{
    FakeWebServer::getDeviceLogMonth(host, id);
    std::lock_guard<std::mutex> guard(fLock);
    return rowsOf(fMonthRows, id);
}

tarvello::DeviceMailCfg ScriptedService::getDeviceMailCfg(const char* host, const char* id)
{
    FakeWebServer::getDeviceMailCfg(host, id);
    std::lock_guard<std::mutex> guard(fLock);
    // A default mail setting is inserted for any id, even one that is not a device.
    return fMails[keyOf(id)];
}

void ScriptedService::postDeviceMailCfg(const char* host, const char* id, qel::JsonObject body)
{
    FakeWebServer::postDeviceMailCfg(host, id, body);
    if (!acts(host))
        return;
    std::lock_guard<std::mutex> guard(fLock);
    fMails[keyOf(id)].fromJson(body);
}

tarvello::DeviceShutCfg ScriptedService::getDeviceShutCfg(const char* host, const char* id)
{
    FakeWebServer::getDeviceShutCfg(host, id);
    std::lock_guard<std::mutex> guard(fLock);
    // Set here so that a new, default policy still reports its id.
    tarvello::DeviceShutCfg& policy = fPolicies[keyOf(id)];
    policy.id = keyOf(id);
    return policy;
}

void ScriptedService::postDeviceShutCfg(const char* host, const char* id, qel::JsonObject body)
{
    FakeWebServer::postDeviceShutCfg(host, id, body);
    if (!acts(host))
        return;
    std::lock_guard<std::mutex> guard(fLock);
    // No device check: a policy can be stored before its device appears, and refresh then uses it.
    fPolicies[keyOf(id)].fromJson(body);
}
