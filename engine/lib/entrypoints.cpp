// The 43 entry points of the engine library telva.so, in the order of its
// export table. A handle is one engine object. Each entry point refuses a
// null pointer without calling the engine, runs one engine operation, fills
// the caller's object and turns every exception into its result: the code
// of the engine's failure, or -1 for any other.
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "bindings/telva_entries.h"
#include "engine/deviceid.h"
#include "engine/devicetelva.h"
#include "qel/appguard.h"
#include "qel/exception.h"

// extern "C" keeps each entry point's name unmangled, and default visibility exports it from the
// shared library even when the build hides symbols by default.
#define EXPORT extern "C" __attribute__((visibility("default")))

using tarvello::DetectionConfig;
using tarvello::Device;
using tarvello::DeviceConfig;
using tarvello::DeviceDialCfg;
using tarvello::DeviceEventApp;
using tarvello::DeviceMailCfg;
using tarvello::DeviceSchedule;
using tarvello::DeviceShutCfg;
using tarvello::DeviceTelva;
using tarvello::LogEntry;
using tarvello::NotifyConfig;
using tarvello::Regressive;
using tarvello::TavConfig;

namespace {

// SUCCESS is the result of an operation without a value of its own, and OTHER_FAILURE the result
// of an exception that is not a qel::Exception; a qel::Exception's code is passed back unchanged.
constexpr int SUCCESS = 1;
constexpr int OTHER_FAILURE = -1;

// Runs `work` on the engine behind `handle` when neither the handle nor any
// of the `required` pointers is null: the result of `work`, or SUCCESS when
// it gives none.
template <class Result = int, class Work>
Result run(const void* handle, std::initializer_list<const void*> required, Work&& work) noexcept
{
    try {
        // The handle is checked first and every required pointer after it, so one null among them
        // refuses the call before the engine is touched.
        bool complete = handle != nullptr;
        for (const void* pointer : required)
            complete = complete && pointer != nullptr;
        if (!complete)
            return qel::InvalidArgumentException::CODE;
        // The handle is the pointer openDeviceTelva returned, and the const of the exported type
        // is cast away so that non-const engine operations can be called.
        DeviceTelva& engine = *static_cast<DeviceTelva*>(const_cast<void*>(handle));
        // The branch is chosen at compile time: a lambda that returns nothing, like start's,
        // answers SUCCESS, while one that returns a value, like isRunning's or getDevicesCount's,
        // has that value converted to Result and returned.
        if constexpr (std::is_void_v<decltype(work(engine))>) {
            work(engine);
            return SUCCESS;
        } else {
            return work(engine);
        }
    } catch (const qel::Exception& e) {
        return e.getCode();
    } catch (...) {
        return OTHER_FAILURE;
    }
}

// The same for an operation on one device: a null id, or one longer than a
// device id, is refused as well.
template <class Work>
int runOnDevice(const void* handle, const char* id, std::initializer_list<const void*> required, Work&& work) noexcept
{
    // The id is checked before run, so a bad id is refused with the same code as a null handle,
    // whichever of them is wrong.
    if (id == nullptr || !tarvello::fitsDeviceId(id))
        return qel::InvalidArgumentException::CODE;
    return run(handle, required, std::forward<Work>(work));
}

}  // namespace

// Any exception from the allocation or from the engine's constructor ends in a null result; the
// caller owns a non-null handle until it passes it to closeDeviceTelva.
EXPORT const void* openDeviceTelva()
{
    try {
        return new DeviceTelva();
    } catch (...) {
        return nullptr;  // the caller reports that it got no engine
    }
}

// Deleting a null handle does nothing, and after this call the handle must not be passed to any
// entry point again.
EXPORT void closeDeviceTelva(const void* handle)
{
    // The engine stops itself first; a stop never fails.
    delete static_cast<DeviceTelva*>(const_cast<void*>(handle));
}

EXPORT int start(const void* handle)
{
    return run(handle, {}, [](DeviceTelva& engine) { engine.start(); });
}

EXPORT int stop(const void* handle)
{
    return run(handle, {}, [](DeviceTelva& engine) { engine.stop(); });
}

EXPORT int isRunning(const void* handle)
{
    // The answer is 1 or 0, or a failure code, so a running engine gives the same 1 as SUCCESS.
    return run(handle, {}, [](DeviceTelva& engine) { return engine.isRunning() ? 1 : 0; });
}

EXPORT int getLogger(const void* handle, const char* name, qel::Logger** logger)
{
    // Both name and the out pointer must be non-null, and *logger is written only when the
    // engine's lookup returns without throwing.
    return run(handle, {name, logger}, [&](DeviceTelva& engine) { *logger = engine.logger(name); });
}

EXPORT int deleteDevice(const void* handle, const char* id)
{
    return runOnDevice(handle, id, {}, [&](DeviceTelva& engine) { engine.deleteDevice(id); });
}

EXPORT int changeUserDevice(const void* handle, const char* id, const char* userName, const char* userProd)
{
    // Both texts must be non-null, and the id rule of runOnDevice applies here as it does to every
    // per-device entry point.
    return runOnDevice(handle, id, {userName, userProd},
                       [&](DeviceTelva& engine) { engine.changeUserDevice(id, userName, userProd); });
}

EXPORT int changeColorDevice(const void* handle, const char* id, int red, int green, int blue, bool random)
{
    // The colour values and the random flag are passed on with no range check here.
    return runOnDevice(handle, id, {},
                       [&](DeviceTelva& engine) { engine.changeColorDevice(id, red, green, blue, random); });
}

EXPORT int clearEventsDevice(const void* handle, const char* id)
{
    return runOnDevice(handle, id, {}, [&](DeviceTelva& engine) { engine.clearEventsDevice(id); });
}

EXPORT int deviceLog(const void* handle, const char* id, std::vector<LogEntry>* entries)
{
    // The engine's entries replace whatever the vector held; because a std::vector crosses the C
    // boundary, the caller must use the same C++ standard library layout.
    return runOnDevice(handle, id, {entries}, [&](DeviceTelva& engine) { *entries = engine.deviceLog(id); });
}

EXPORT int deviceLogHour(const void* handle, const char* id, std::vector<LogEntry>* entries)
{
    // The same pattern as deviceLog: a failure leaves *entries as it was, since the assignment
    // runs only after the engine call returns.
    return runOnDevice(handle, id, {entries}, [&](DeviceTelva& engine) { *entries = engine.deviceLogHour(id); });
}

EXPORT int deviceLogDay(const void* handle, const char* id, std::vector<LogEntry>* entries)
{
    return runOnDevice(handle, id, {entries}, [&](DeviceTelva& engine) { *entries = engine.deviceLogDay(id); });
}

EXPORT int deviceLogMonth(const void* handle, const char* id, std::vector<LogEntry>* entries)
{
    return runOnDevice(handle, id, {entries}, [&](DeviceTelva& engine) { *entries = engine.deviceLogMonth(id); });
}

EXPORT int updDevMailConfig(const void* handle, const char* id, DeviceMailCfg* config)
{
    // The settings reach the engine as the caller's pointer, and only its being non-null is
    // checked here.
    return runOnDevice(handle, id, {config}, [&](DeviceTelva& engine) { engine.updDevMailConfig(id, config); });
}

EXPORT int updDevEventApp(const void* handle, const char* id, DeviceEventApp* config)
{
    return runOnDevice(handle, id, {config}, [&](DeviceTelva& engine) { engine.updDevEventApp(id, config); });
}

EXPORT int updDevDialerConfig(const void* handle, const char* id, DeviceDialCfg* config)
{
    return runOnDevice(handle, id, {config}, [&](DeviceTelva& engine) { engine.updDevDialerConfig(id, config); });
}

EXPORT int updDevShutdownConfig(const void* handle, const char* id, DeviceShutCfg* config)
{
    return runOnDevice(handle, id, {config}, [&](DeviceTelva& engine) { engine.updDevShutdownConfig(id, config); });
}

// A start refused while another countdown's zero is held answers
// ZeroHeld::CODE.
EXPORT int manualDevShutdown(const void* handle, const char* id)
{
    return runOnDevice(handle, id, {}, [&](DeviceTelva& engine) { engine.manualDevShutdown(id); });
}

// A cancel too late for the shutdown answers the code of its cause
// (CancelTooLate).
EXPORT int cancelDevShutdown(const void* handle, const char* id)
{
    return runOnDevice(handle, id, {}, [&](DeviceTelva& engine) { engine.cancelDevShutdown(id); });
}

EXPORT int manualDevDischarge(const void* handle, const char* id, int mode)
{
    // The mode is passed on as given, with no range checked here.
    return runOnDevice(handle, id, {}, [&](DeviceTelva& engine) { engine.manualDevDischarge(id, mode); });
}

EXPORT int deviceSetICBattery(const void* handle, const char* id, int level)
{
    return runOnDevice(handle, id, {}, [&](DeviceTelva& engine) { engine.deviceSetICBattery(id, level); });
}

EXPORT int deviceSetLineSense(const void* handle, const char* id, int level)
{
    return runOnDevice(handle, id, {}, [&](DeviceTelva& engine) { engine.deviceSetLineSense(id, level); });
}

EXPORT int deviceProgDaskor(const void* handle, const char* id, int status, int restart, int64_t counter)
{
    // The status, restart and counter values go to the engine unchanged, and the counter keeps its
    // 64 bits across the call.
    return runOnDevice(handle, id, {},
                       [&](DeviceTelva& engine) { engine.deviceProgDaskor(id, status, restart, counter); });
}

EXPORT int updDevSchedule(const void* handle, const char* id, DeviceSchedule* schedule)
{
    return runOnDevice(handle, id, {schedule}, [&](DeviceTelva& engine) { engine.updDevSchedule(id, schedule); });
}

EXPORT int updTarvelloConfig(const void* handle, TavConfig* config)
{
    // General settings belong to no device, so plain run is used and no id is checked.
    return run(handle, {config}, [&](DeviceTelva& engine) { engine.updTarvelloConfig(config); });
}

EXPORT int updNotifyConfig(const void* handle, NotifyConfig* config)
{
    return run(handle, {config}, [&](DeviceTelva& engine) { engine.updNotifyConfig(config); });
}

EXPORT int64_t getDevicesCount(const void* handle, std::vector<std::string>* ids)
{
    // run is instantiated with int64_t so that a large count is not narrowed to int; failure codes
    // come back widened to int64_t.
    return run<int64_t>(handle, {}, [&](DeviceTelva& engine) {
        std::vector<std::string> scratch;
        // A null ids is allowed: the names then go into a local vector that is dropped, and only
        // the count is answered.
        std::vector<std::string>& list = ids ? *ids : scratch;
        for (std::string& id : engine.countDevices())
            list.push_back(std::move(id));
        // The size counts every entry of the list, including names the caller's vector already
        // held: with 2 already there and 3 from the engine, the answer is 5.
        return static_cast<int64_t>(list.size());
    });
}

EXPORT int getDevice(const void* handle, const char* id, Device* device)
{
    // For an unknown id, at() throws instead of inserting, and since that exception is not a
    // qel::Exception it becomes OTHER_FAILURE (-1), with *device left as it was.
    return runOnDevice(handle, id, {device}, [&](DeviceTelva& engine) {
        // An id the engine does not track is no failure of the engine's own.
        *device = engine.devices().at(id);
    });
}

EXPORT int getDeviceList(const void* handle, std::map<std::string, Device>* devices)
{
    // The engine's whole map replaces the caller's, keyed the way getDevice looks devices up.
    return run(handle, {devices}, [&](DeviceTelva& engine) { *devices = engine.devices(); });
}

EXPORT int getDeviceConfig(const void* handle, const char* id, DeviceConfig* config)
{
    return runOnDevice(handle, id, {config}, [&](DeviceTelva& engine) { *config = engine.config(id); });
}

EXPORT int getDeviceConfigByModel(const void* handle, int family, int model, DeviceConfig* config)
{
    // The family and model are passed to the engine without any check here.
    return run(handle, {config}, [&](DeviceTelva& engine) { *config = engine.config(family, model); });
}

EXPORT int getDetectionConfig(const void* handle, DetectionConfig* config)
{
    // Readers like this one write *config only when the engine call returns, so on any failure the
    // caller's object keeps its old value.
    return run(handle, {config}, [&](DeviceTelva& engine) { *config = engine.detectionConfig(); });
}

EXPORT int getRegressiveCounters(const void* handle, std::map<std::string, Regressive>* counters)
{
    return run(handle, {counters}, [&](DeviceTelva& engine) { *counters = engine.counters(); });
}

EXPORT int getRegressiveCounter(const void* handle, const char* id, Regressive* counter)
{
    return runOnDevice(handle, id, {counter}, [&](DeviceTelva& engine) { *counter = engine.counter(id); });
}

EXPORT int devMailConfig(const void* handle, const char* id, DeviceMailCfg* config)
{
    return runOnDevice(handle, id, {config}, [&](DeviceTelva& engine) { *config = engine.devMailConfig(id); });
}

EXPORT int devEventApp(const void* handle, const char* id, DeviceEventApp* config)
{
    return runOnDevice(handle, id, {config}, [&](DeviceTelva& engine) { *config = engine.devEventApp(id); });
}

EXPORT int devDialerConfig(const void* handle, const char* id, DeviceDialCfg* config)
{
    return runOnDevice(handle, id, {config}, [&](DeviceTelva& engine) { *config = engine.devDialerConfig(id); });
}

EXPORT int devShutdownConfig(const void* handle, const char* id, DeviceShutCfg* config)
{
    return runOnDevice(handle, id, {config}, [&](DeviceTelva& engine) { *config = engine.devShutdownConfig(id); });
}

EXPORT int devSchedule(const void* handle, const char* id, DeviceSchedule* schedule)
{
    return runOnDevice(handle, id, {schedule}, [&](DeviceTelva& engine) { *schedule = engine.devSchedule(id); });
}

EXPORT int tarvelloConfig(const void* handle, TavConfig* config)
{
    return run(handle, {config}, [&](DeviceTelva& engine) { *config = engine.tarvelloConfig(); });
}

EXPORT int notifyConfig(const void* handle, NotifyConfig* config)
{
    return run(handle, {config}, [&](DeviceTelva& engine) { *config = engine.notifyConfig(); });
}

EXPORT int getSettingsGeneration(const void* handle, int64_t* generation)
{
    // The generation is written through the caller's pointer only on success.
    return run(handle, {generation}, [&](DeviceTelva& engine) { *generation = engine.settingsGeneration(); });
}

TAV_TELVA_ENTRY_POINTS(TAV_CHECK_TELVA_ENTRY_POINT)
