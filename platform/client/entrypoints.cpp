// The 46 entry points of client.so. Each handle is a ServiceClient that only
// closeCli releases; each entry point carries its operation over the
// service's REST interface and catches everything, reporting failure by a
// negative result: NotAllowed::CODE when the service refused a change to a
// caller who is no administrator of its computer, -1 for any other.
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "bindings/client_entries.h"
#include "bindings/clientrecords.h"
#include "bindings/notallowed.h"
#include "platform/client/restforms.h"
#include "platform/client/serviceclient.h"
#include "qel/exception.h"
#include "qel/logger.h"

// extern "C" keeps the exported names unmangled so callers can look them up by their plain names,
// and default visibility exports them even when the library hides its other symbols.
#define TAV_EXPORT extern "C" __attribute__((visibility("default")))

using namespace tarvello;
using clientlib::CallFailure;
using clientlib::RouteValues;
using clientlib::ServiceClient;
namespace entry = tarvello::client_entry;
namespace forms = tarvello::clientlib::forms;

namespace {

// guarded converts these to the body's own return type, so the counting entry points return an
// int64_t: zero or more on success, and the same negative codes on failure.
constexpr int FAILED = -1;
constexpr int NOT_ALLOWED = NotAllowed::CODE;
constexpr int DONE = 0;

// The open handles. A call holds its client for as long as it runs, so a
// handle closed meanwhile goes only once the call is over, and a pointer that
// is not an open handle is never used.
std::mutex gHandlesLock;
// Each key is the address of the client its value owns, so a handle is just that address; lookups
// compare addresses and never dereference what the caller passed.
std::map<const void*, std::shared_ptr<ServiceClient>> gHandles;

// Returns a copy of the owning pointer taken under the lock, so the client survives a concurrent
// closeCli until that copy is dropped. A null, closed or foreign handle is never a key and throws,
// which guarded turns into FAILED.
std::shared_ptr<ServiceClient> clientOf(const void* handle)
{
    const std::lock_guard<std::mutex> lock(gHandlesLock);
    const auto found = gHandles.find(handle);
    if (found == gHandles.end())
        throw qel::InvalidArgumentException("Not an open client handle");
    return found->second;
}

// Entry points call this before any request, so a null result or record pointer fails the call
// without anything reaching the service.
template <class Pointer>
Pointer& required(Pointer* out)
{
    if (!out)
        throw qel::NullPointerException("No place for the result");
    return *out;
}

// Runs `body` with the handle's client and turns every failure into FAILED,
// a refused change into NOT_ALLOWED.
template <class Entry, class Body>
auto guarded(const void* handle, Body body) noexcept -> decltype(body(std::declval<ServiceClient&>()))
{
    // Declared outside the try so that the catch handlers can fill them in and the report below
    // can still reach the handle's client after the body threw.
    std::shared_ptr<ServiceClient> client;
    std::string reason;
    std::string cause;
    // Only a CallFailure whose notAllowed() holds changes this to NOT_ALLOWED; every other
    // exception leaves FAILED.
    int failed = FAILED;
    try {
        client = clientOf(handle);
        auto result = body(*client);
        // Success is reported only once the body has returned, and the report sits inside the try,
        // so anything thrown while reporting also ends as a failure result.
        client->reportSuccess(Entry::NAME);
        // The return type follows the body: int for most entry points, int64_t where the body
        // returns a count.
        return result;
    } catch (const CallFailure& e) {
        reason = e.getMessage();
        cause = e.cause();
        if (e.notAllowed())
            failed = NOT_ALLOWED;
    } catch (const qel::Exception& e) {
        reason = e.getMessage();
    } catch (const std::exception& e) {
        reason = e.what();
    } catch (...) {
        reason = "unknown failure";
    }
    // Reporting has its own try because guarded is noexcept: an exception leaving it would call
    // std::terminate instead of returning the failure code.
    try {
        // With a client, the failure goes to its reportFailure keyed by the CallFailure's cause,
        // or by the whole reason when there is none, as for every other exception type. Without
        // one the handle itself was bad, so a warning goes straight to the library's logger on
        // every such call.
        if (client)
            client->reportFailure(Entry::NAME, cause.empty() ? reason : cause, reason);
        else
            qel::Logger::getLogger(ServiceClient::LOGGER_NAME)
                ->warning(std::string("ServiceClient: <") + Entry::NAME + "> " + reason);
    } catch (...) {
        // Nothing is left to report the failure with.
    }
    return failed;
}

// A command or a store: done once the service has carried it out.
template <class Entry>
int command(const void* handle, const char* host, const RouteValues& values,
            const qel::JsonObject& fields = qel::JsonObject())
{
    // The lambda captures by reference; guarded calls it before returning, so host, values and
    // fields are still alive. Fields default to an empty object for commands that take no
    // arguments.
    return guarded<Entry>(handle, [&](ServiceClient& client) {
        client.send(Entry::NAME, host, values, fields);
        return DONE;
    });
}

// A store of the caller's record in its own JSON form, or in `form`.
template <class Entry, class Record>
int store(const void* handle, const char* host, const RouteValues& values, const Record* record,
          qel::JsonObject (*form)(const Record&) = nullptr)
{
    return guarded<Entry>(handle, [&](ServiceClient& client) {
        // Checked inside the body so that a null record is reported and returned as FAILED rather
        // than dereferenced.
        const Record& stored = required(record);
        // A given form, as for shutdown settings and schedules, replaces the record's own toJson
        // as the JSON body sent.
        client.send(Entry::NAME, host, values, form ? form(stored) : stored.toJson());
        return DONE;
    });
}

// A read: the answer, as `read` takes it, replaces the caller's object.
template <class Entry, class Result, class Reader>
int fetch(const void* handle, const char* host, const RouteValues& values, Result* out, Reader read)
{
    return guarded<Entry>(handle, [&](ServiceClient& client) {
        Result& result = required(out);
        // The caller's object is assigned only after send and read both return, so a failed
        // request or a reply the reader rejects leaves it as it was.
        result = read(client.send(Entry::NAME, host, values));
        return DONE;
    });
}

// A read of one record in its own JSON form.
template <class Entry, class Record>
int fetchRecord(const void* handle, const char* host, const RouteValues& values, Record* out)
{
    return fetch<Entry>(handle, host, values, out, &forms::record<Record>);
}

// A read of a device's detail, kept for the reads of its countdown and
// shutdown settings that follow.
template <class Entry, class Result, class Reader>
int fetchDetail(const void* handle, const char* host, const RouteValues& values, Result* out, Reader read)
{
    return guarded<Entry>(handle, [&](ServiceClient& client) {
        Result& result = required(out);
        // Same shape as fetch, but the answer comes from readDetail rather than send.
        result = read(client.readDetail(Entry::NAME, host, values));
        return DONE;
    });
}

// A read of a part of a device's detail, from the detail just read if any.
template <class Entry, class Result, class Reader>
int fetchDetailPart(const void* handle, const char* host, const RouteValues& values, clientlib::ReadMemo::Part part,
                    Result* out, Reader read)
{
    return guarded<Entry>(handle, [&](ServiceClient& client) {
        Result& result = required(out);
        // `part` picks which piece of the detail readDetailPart returns, such as Countdown for the
        // counters and ShutdownSettings for the shutdown configuration.
        result = read(client.readDetailPart(Entry::NAME, host, values, part));
        return DONE;
    });
}

// Each device of the list, as `readOne` reads it by its id.
template <class Entry, class Map, class Reader>
int fetchEachDevice(const void* handle, const char* host, const char* pc, Map* out, Reader readOne)
{
    return guarded<Entry>(handle, [&](ServiceClient& client) {
        Map& result = required(out);
        // Filled locally and moved in only after every id was read: if, say, the list holds a and
        // b and reading b fails, the call returns FAILED and the caller's map keeps its old
        // contents; on success, ids no longer listed are gone.
        Map found;
        for (const std::string& id : client.readDeviceIds(Entry::NAME, host, pc))
            found[id] = readOne(client, RouteValues{pc, id.c_str()});
        result = std::move(found);
        return DONE;
    });
}

}  // namespace

TAV_EXPORT void* openCli()
{
    try {
        // The handle is the client's own address, registered before it is handed out. Any failure,
        // such as running out of memory, returns nullptr, and a later call with nullptr fails
        // because nullptr is never a key.
        auto client = std::make_shared<ServiceClient>();
        void* handle = client.get();
        // The client is built before the lock is taken, so its construction never holds up calls
        // on other handles.
        const std::lock_guard<std::mutex> lock(gHandlesLock);
        gHandles.emplace(handle, std::move(client));
        return handle;
    } catch (...) {
        return nullptr;
    }
}

TAV_EXPORT void closeCli(const void* handle)
{
    try {
        // Declared before the lock guard, so it is destroyed after the lock is released: the
        // client, when this was its last owner, is torn down outside gHandlesLock, and a running
        // call that still holds a copy keeps it until that call ends. An unknown or already closed
        // handle leaves the map unchanged.
        std::shared_ptr<ServiceClient> closed;
        const std::lock_guard<std::mutex> lock(gHandlesLock);
        const auto found = gHandles.find(handle);
        if (found != gHandles.end()) {
            closed = std::move(found->second);
            gHandles.erase(found);
        }
    } catch (...) {
        // Closing never fails.
    }
}

TAV_EXPORT int connectCli(const void* handle, const char* address)
{
    return guarded<entry::connectCli>(handle, [&](ServiceClient& client) {
        client.connect(address);
        return DONE;
    });
}

TAV_EXPORT int disconnectCli(const void* handle, const char* host)
{
    return guarded<entry::disconnectCli>(handle, [&](ServiceClient& client) {
        client.disconnect(host);
        return DONE;
    });
}

TAV_EXPORT int isConnected(const void* handle, const char* host)
{
    // Returns 1 or 0, but a failure gives a negative code, so a caller must test for a negative
    // value before treating the result as true.
    return guarded<entry::isConnected>(handle, [&](ServiceClient& client) { return client.isConnected(host) ? 1 : 0; });
}

TAV_EXPORT int64_t getHostCount(const void* handle, std::vector<std::string>* hosts)
{
    // Returns the number of hosts it stored: with two hosts, the vector holds both and the result
    // is 2.
    return guarded<entry::getHostCount>(handle, [&](ServiceClient& client) -> int64_t {
        std::vector<std::string>& result = required(hosts);
        result = client.hosts();
        return static_cast<int64_t>(result.size());
    });
}

// Any name: a logger of this library's own registry, made when missing.
TAV_EXPORT int getLogger(const void* handle, const char* name, qel::Logger** logger)
{
    // The client is unused, but the call still goes through guarded, so an unknown handle fails
    // here as for every entry point. A null name is refused before any logger lookup.
    return guarded<entry::getLogger>(handle, [&](ServiceClient&) {
        if (!name)
            throw qel::InvalidArgumentException("No logger name");
        required(logger) = qel::Logger::getLogger(name);
        return DONE;
    });
}

TAV_EXPORT int getComputerList(const void* handle, const char* host, ComputerMap* computers)
{
    // Only the host addresses this read, so the route values are empty.
    return fetch<entry::getComputerList>(handle, host, {}, computers, &forms::computers);
}

TAV_EXPORT int getVersion(const void* handle, const char* host, const char* pc, Computer* version)
{
    return fetchRecord<entry::getVersion>(handle, host, {pc}, version);
}

TAV_EXPORT int64_t getDeviceCount(const void* handle, const char* host, const char* pc, DeviceIdList* ids)
{
    // Like getHostCount: the list of ids is stored and its size returned, so zero devices gives 0
    // and a failure a negative code.
    return guarded<entry::getDeviceCount>(handle, [&](ServiceClient& client) -> int64_t {
        DeviceIdList& result = required(ids);
        result = forms::deviceIds(client.send(entry::getDeviceCount::NAME, host, {pc}));
        return static_cast<int64_t>(result.size());
    });
}

TAV_EXPORT int getDeviceList(const void* handle, const char* host, const char* pc, DeviceMap* devices)
{
    return guarded<entry::getDeviceList>(handle, [&](ServiceClient& client) {
        DeviceMap& result = required(devices);
        DeviceMap found;
        // readDevices yields each id with its detail and gets the getDevice entry name besides its
        // own; each detail becomes a Device through the same form getDevice uses, in a local map
        // that replaces the caller's only after all succeeded.
        for (const auto& [id, detail] : client.readDevices(entry::getDeviceList::NAME, entry::getDevice::NAME, host, pc))
            found[id] = forms::device(detail);
        result = std::move(found);
        return DONE;
    });
}

TAV_EXPORT int getDevice(const void* handle, const char* host, const char* pc, const char* id, Device* device)
{
    return fetchDetail<entry::getDevice>(handle, host, {pc, id}, device, &forms::device);
}

TAV_EXPORT int deleteDevice(const void* handle, const char* host, const char* pc, const char* id)
{
    return command<entry::deleteDevice>(handle, host, {pc, id});
}

TAV_EXPORT int getDeviceConfig(const void* handle, const char* host, const char* pc, const char* id,
                               DeviceConfig* config)
{
    return fetch<entry::getDeviceConfig>(handle, host, {pc, id}, config, &forms::deviceConfig);
}

TAV_EXPORT int getDeviceConfigByModel(const void* handle, const char* host, const char* pc, int family, int model,
                                      DeviceConfig* config)
{
    // No device is named here: the id slot is null and the configuration is picked by family and
    // model.
    return fetchRecord<entry::getDeviceConfigByModel>(handle, host, {pc, nullptr, family, model}, config);
}

TAV_EXPORT int getRegressiveCounterList(const void* handle, const char* host, const char* pc, RegressiveMap* counters)
{
    // After a read of the devices, as the MQTT connector makes it, the ids
    // come from the list and the countdowns from the details just read.
    return fetchEachDevice<entry::getRegressiveCounterList>(
        handle, host, pc, counters, [&](ServiceClient& client, const RouteValues& values) {
            // Each countdown is read under getRegressiveCounter's name, as the single read does,
            // with the route values of that one device.
            return forms::countdown(client.readDetailPart(entry::getRegressiveCounter::NAME, host, values,
                                                          clientlib::ReadMemo::Part::Countdown));
        });
}

TAV_EXPORT int getRegressiveCounter(const void* handle, const char* host, const char* pc, const char* id,
                                    Regressive* counter)
{
    return fetchDetailPart<entry::getRegressiveCounter>(handle, host, {pc, id}, clientlib::ReadMemo::Part::Countdown,
                                                        counter, &forms::countdown);
}

TAV_EXPORT int changeUserDevice(const void* handle, const char* host, const char* pc, const char* id,
                                const char* userName, const char* userProd)
{
    // A null user name or product is sent as an empty string.
    qel::JsonObject fields;
    fields.setValue("userName", qel::JsonValue(userName ? userName : ""));
    fields.setValue("userProd", qel::JsonValue(userProd ? userProd : ""));
    return command<entry::changeUserDevice>(handle, host, {pc, id}, fields);
}

TAV_EXPORT int changeColorDevice(const void* handle, const char* host, const char* pc, const char* id, int red,
                                 int green, int blue, bool random)
{
    // The colour values and the random flag are sent as given, with no range check here.
    qel::JsonObject fields;
    fields.setValue("red", qel::JsonValue(red));
    fields.setValue("green", qel::JsonValue(green));
    fields.setValue("blue", qel::JsonValue(blue));
    fields.setValue("random", qel::JsonValue(random));
    return command<entry::changeColorDevice>(handle, host, {pc, id}, fields);
}

TAV_EXPORT int clearEventsDevice(const void* handle, const char* host, const char* pc, const char* id)
{
    return command<entry::clearEventsDevice>(handle, host, {pc, id});
}

TAV_EXPORT int deviceLog(const void* handle, const char* host, const char* pc, const char* id, LogEntryList* rows)
{
    return fetch<entry::deviceLog>(handle, host, {pc, id}, rows, &forms::logRows);
}

TAV_EXPORT int deviceLogHour(const void* handle, const char* host, const char* pc, const char* id,
                             LogEntryList* rows)
{
    return fetch<entry::deviceLogHour>(handle, host, {pc, id}, rows, &forms::logRows);
}

TAV_EXPORT int deviceLogDay(const void* handle, const char* host, const char* pc, const char* id, LogEntryList* rows)
{
    return fetch<entry::deviceLogDay>(handle, host, {pc, id}, rows, &forms::logRows);
}

TAV_EXPORT int deviceLogMonth(const void* handle, const char* host, const char* pc, const char* id,
                              LogEntryList* rows)
{
    return fetch<entry::deviceLogMonth>(handle, host, {pc, id}, rows, &forms::logRows);
}

TAV_EXPORT int devMailConfig(const void* handle, const char* host, const char* pc, const char* id,
                             DeviceMailCfg* cfg)
{
    return fetchRecord<entry::devMailConfig>(handle, host, {pc, id}, cfg);
}

TAV_EXPORT int updDevMailConfig(const void* handle, const char* host, const char* pc, const char* id,
                                DeviceMailCfg* cfg)
{
    return store<entry::updDevMailConfig>(handle, host, {pc, id}, cfg);
}

TAV_EXPORT int manualDevMailTest(const void* handle, const char* host, const char* pc, const char* id)
{
    return command<entry::manualDevMailTest>(handle, host, {pc, id});
}

TAV_EXPORT int cancelDevMailTest(const void* handle, const char* host, const char* pc, const char* id)
{
    return command<entry::cancelDevMailTest>(handle, host, {pc, id});
}

TAV_EXPORT int devEventApp(const void* handle, const char* host, const char* pc, const char* id,
                           DeviceEventApp* cfg)
{
    return fetchRecord<entry::devEventApp>(handle, host, {pc, id}, cfg);
}

TAV_EXPORT int updDevEventApp(const void* handle, const char* host, const char* pc, const char* id,
                              DeviceEventApp* cfg)
{
    return store<entry::updDevEventApp>(handle, host, {pc, id}, cfg);
}

TAV_EXPORT int devDialerConfig(const void* handle, const char* host, const char* pc, const char* id,
                               DeviceDialCfg* cfg)
{
    return fetchRecord<entry::devDialerConfig>(handle, host, {pc, id}, cfg);
}

TAV_EXPORT int updDevDialerConfig(const void* handle, const char* host, const char* pc, const char* id,
                                  DeviceDialCfg* cfg)
{
    return store<entry::updDevDialerConfig>(handle, host, {pc, id}, cfg);
}

TAV_EXPORT int devShutdownConfig(const void* handle, const char* host, const char* pc, const char* id,
                                 DeviceShutCfg* cfg)
{
    return fetchDetailPart<entry::devShutdownConfig>(handle, host, {pc, id},
                                                     clientlib::ReadMemo::Part::ShutdownSettings, cfg,
                                                     &forms::shutdownSettings);
}

TAV_EXPORT int updDevShutdownConfig(const void* handle, const char* host, const char* pc, const char* id,
                                    DeviceShutCfg* cfg)
{
    // Read from the ShutdownSettings part of the device's detail, but written through the separate
    // shutdownSettingsBody form rather than the record's toJson.
    return store<entry::updDevShutdownConfig>(handle, host, {pc, id}, cfg, &forms::shutdownSettingsBody);
}

TAV_EXPORT int manualDevShutdown(const void* handle, const char* host, const char* pc, const char* id)
{
    return command<entry::manualDevShutdown>(handle, host, {pc, id});
}

TAV_EXPORT int cancelDevShutdown(const void* handle, const char* host, const char* pc, const char* id)
{
    return command<entry::cancelDevShutdown>(handle, host, {pc, id});
}

TAV_EXPORT int manualDevDischarge(const void* handle, const char* host, const char* pc, const char* id, int mode)
{
    qel::JsonObject fields;
    fields.setValue("discharge", qel::JsonValue(mode));
    return command<entry::manualDevDischarge>(handle, host, {pc, id}, fields);
}

TAV_EXPORT int deviceSetICBattery(const void* handle, const char* host, const char* pc, const char* id, int level)
{
    qel::JsonObject fields;
    fields.setValue("icbattery", qel::JsonValue(level));
    return command<entry::deviceSetICBattery>(handle, host, {pc, id}, fields);
}

TAV_EXPORT int deviceSetLineSense(const void* handle, const char* host, const char* pc, const char* id, int level)
{
    qel::JsonObject fields;
    fields.setValue("linesense", qel::JsonValue(level));
    return command<entry::deviceSetLineSense>(handle, host, {pc, id}, fields);
}

TAV_EXPORT int deviceProgDaskor(const void* handle, const char* host, const char* pc, const char* id, int status,
                                int restart, long counter)
{
    qel::JsonObject fields;
    fields.setValue("status", qel::JsonValue(status));
    fields.setValue("restart", qel::JsonValue(restart));
    fields.setValue("counter", qel::JsonValue(counter));
    return command<entry::deviceProgDaskor>(handle, host, {pc, id}, fields);
}

TAV_EXPORT int devSchedule(const void* handle, const char* host, const char* pc, const char* id,
                           DeviceSchedule* cfg)
{
    return fetch<entry::devSchedule>(handle, host, {pc, id}, cfg, &forms::schedule);
}

TAV_EXPORT int updDevSchedule(const void* handle, const char* host, const char* pc, const char* id,
                              DeviceSchedule* cfg)
{
    // Like the shutdown settings, the schedule is read with forms::schedule and written with its
    // own body form, scheduleBody.
    return store<entry::updDevSchedule>(handle, host, {pc, id}, cfg, &forms::scheduleBody);
}

TAV_EXPORT int tarvelloConfig(const void* handle, const char* host, const char* pc, TavConfig* cfg)
{
    return fetchRecord<entry::tarvelloConfig>(handle, host, {pc}, cfg);
}

TAV_EXPORT int updTarvelloConfig(const void* handle, const char* host, const char* pc, TavConfig* cfg)
{
    return store<entry::updTarvelloConfig>(handle, host, {pc}, cfg);
}

TAV_EXPORT int notifyConfig(const void* handle, const char* host, const char* pc, NotifyConfig* cfg)
{
    return fetchRecord<entry::notifyConfig>(handle, host, {pc}, cfg);
}

TAV_EXPORT int updNotifyConfig(const void* handle, const char* host, const char* pc, NotifyConfig* cfg)
{
    return store<entry::updNotifyConfig>(handle, host, {pc}, cfg);
}

TAV_CLIENT_ENTRY_POINTS(TAV_CHECK_CLIENT_ENTRY_POINT)
