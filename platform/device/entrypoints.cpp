// The 23 entry points of the simulated driver. Each one finds the simulator
// of its handle, takes the state file as it is now, gives the result the
// file injects for it or else does its work, and turns every exception into
// a failure result.
#include <dlfcn.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>

#include "bindings/device_entries.h"
#include "devicesimulator.h"
#include "qel/appguard.h"
#include "qel/exception.h"
#include "qel/file.h"
#include "qel/logger.h"

// C linkage and default visibility let the engine find each entry point in device.so by its plain
// name, whatever visibility the library is otherwise built with.
#define EXPORT extern "C" __attribute__((visibility("default")))

using tarvello::Device;
using tarvello::DeviceConfig;
using tarvello::DetectionConfig;
using tarvello::simulator::DeviceSimulator;
namespace entry = tarvello::device_entry;

namespace {

// One lock for the whole library: the simulated devices are entered by one
// thread at a time, and a handle cannot be closed while another call uses it.
std::mutex gLock;
// Keyed by the handle openDeviceManager gives out, which is the simulator's own address; erasing
// an entry destroys its simulator. A handle missing here, closed or never opened, makes run give
// -1.
std::map<const void*, std::unique_ptr<DeviceSimulator>> gSimulators;

// The folder this library was loaded from, which is the install directory:
// the engine loads device.so from there.
std::string installDirectory()
{
    // dladdr on one of this library's own functions gives the path it was loaded under; realpath
    // then resolves links and relative parts, so the folder is where device.so really lies.
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&installDirectory), &info) || !info.dli_fname)
        throw qel::SystemException("Cannot tell where device.so was loaded from");
    char resolved[PATH_MAX];
    if (!realpath(info.dli_fname, resolved))
        throw qel::SystemException(std::string("Cannot resolve ") + info.dli_fname);
    return qel::File::extractFilePath(resolved);
}

// noexcept: it is called from catch blocks, and building the message or finding the logger can
// throw; swallowing that keeps an exception from crossing the C boundary in place of the failure
// result.
void logFailure(const char* entryPoint, const char* what) noexcept
{
    try {
        qel::Logger::getLogger(DeviceSimulator::LOGGER_NAME)
            ->error(std::string("DeviceSimulator: <") + entryPoint + "> " + what);
    } catch (...) {
        // Nothing is left to report the failure with.
    }
}

// Entry supplies the NAME used for logging and for the injected result. The return type is the
// body's, so getDevicesCount gives a long and the rest an int; -1 converts to either.
template <class Entry, class Body>
auto run(const void* handle, Body body) -> decltype(body(std::declval<DeviceSimulator&>()))
{
    try {
        // The lock is held across the state read, the injected result and the body, so no other
        // thread changes the state between them and closeDeviceManager cannot destroy a simulator
        // in use.
        const std::lock_guard<std::mutex> lock(gLock);
        const auto found = gSimulators.find(handle);
        if (found == gSimulators.end())
            return -1;
        DeviceSimulator& simulator = *found->second;
        simulator.readState();
        // For example, "failingCalls": {"start": -5} makes start give -5 without calling
        // DeviceSimulator::start; 0 means nothing is injected.
        if (const int injected = simulator.injectedResult(Entry::NAME))
            return injected;
        return body(simulator);
    } catch (const qel::Exception& e) {
        logFailure(Entry::NAME, e.getMessage().c_str());
    } catch (const std::exception& e) {
        logFailure(Entry::NAME, e.what());
    } catch (...) {
        logFailure(Entry::NAME, "unknown failure");
    }
    // Reached only after an exception; the lock was already released as the try block unwound.
    return -1;
}

}  // namespace

EXPORT void* openDeviceManager()
{
    try {
        // The simulator is built and reads its state before the lock is taken, so a slow or
        // failing read does not stall other handles; nothing can reach it until it is in the map.
        auto simulator = std::make_unique<DeviceSimulator>(installDirectory());
        simulator->readState();
        // An injected result makes the open give a null handle, and the unique_ptr destroys the
        // simulator on return.
        if (simulator->injectedResult(entry::openDeviceManager::NAME))
            return nullptr;
        void* handle = simulator.get();
        const std::lock_guard<std::mutex> lock(gLock);
        gSimulators.emplace(handle, std::move(simulator));
        return handle;
    } catch (const std::exception& e) {
        logFailure(entry::openDeviceManager::NAME, e.what());
    } catch (...) {
        logFailure(entry::openDeviceManager::NAME, "unknown failure");
    }
    return nullptr;
}

EXPORT void closeDeviceManager(const void* handle)
{
    try {
        const std::lock_guard<std::mutex> lock(gLock);
        // An unknown or already closed handle erases nothing. The state file is not read here, so
        // no injected result applies to closing.
        gSimulators.erase(handle);
    } catch (...) {
        logFailure(entry::closeDeviceManager::NAME, "unknown failure");
    }
}

EXPORT int start(const void* h)
{
    return run<entry::start>(h, [](DeviceSimulator& s) { return s.start(); });
}

EXPORT int stop(const void* h)
{
    return run<entry::stop>(h, [](DeviceSimulator& s) { return s.stop(); });
}

EXPORT int isRunning(const void* h)
{
    return run<entry::isRunning>(h, [](DeviceSimulator& s) { return s.isRunning(); });
}

EXPORT int getLogger(const void* h, const char* name, qel::Logger** logger)
{
    // The lambda captures the arguments by reference; run calls it before this function returns.
    return run<entry::getLogger>(h, [&](DeviceSimulator& s) { return s.getLogger(name, logger); });
}

EXPORT long getDevicesCount(const void* h, std::vector<std::string>* ids)
{
    return run<entry::getDevicesCount>(h, [&](DeviceSimulator& s) { return s.getDevicesCount(ids); });
}

EXPORT int getDeviceList(const void* h, std::map<std::string, Device>* devices)
{
    return run<entry::getDeviceList>(h, [&](DeviceSimulator& s) { return s.getDeviceList(devices); });
}

EXPORT int getDevice(const void* h, const char* id, Device* device)
{
    return run<entry::getDevice>(h, [&](DeviceSimulator& s) { return s.getDevice(id, device); });
}

EXPORT int getDeviceConfig(const void* h, const char* id, DeviceConfig* config)
{
    return run<entry::getDeviceConfig>(h, [&](DeviceSimulator& s) { return s.getDeviceConfig(id, config); });
}

EXPORT int getDeviceConfigByModel(const void* h, int family, int model, DeviceConfig* config)
{
    return run<entry::getDeviceConfigByModel>(
        h, [&](DeviceSimulator& s) { return s.getDeviceConfigByModel(family, model, config); });
}

EXPORT int getDetectionConfig(const void* h, DetectionConfig* config)
{
    return run<entry::getDetectionConfig>(h, [&](DeviceSimulator& s) { return s.getDetectionConfig(config); });
}

EXPORT int shutdown(const void* h, const char* id, int delay, bool flag, int standBy)
{
    return run<entry::shutdown>(h, [&](DeviceSimulator& s) { return s.shutdown(id, delay, flag, standBy); });
}

EXPORT int changeColor(const void* h, const char* id, int red, int green, int blue, bool random)
{
    return run<entry::changeColor>(h,
                                   [&](DeviceSimulator& s) { return s.changeColor(id, red, green, blue, random); });
}

EXPORT int progNightOff(const void* h, const char* id, long delay)
{
    return run<entry::progNightOff>(h, [&](DeviceSimulator& s) { return s.progNightOff(id, delay); });
}

EXPORT int progWakeUp(const void* h, const char* id, long seconds, bool flag)
{
    return run<entry::progWakeUp>(h, [&](DeviceSimulator& s) { return s.progWakeUp(id, seconds, flag); });
}

EXPORT int dischargeFullBattery(const void* h, const char* id, int mode)
{
    return run<entry::dischargeFullBattery>(h, [&](DeviceSimulator& s) { return s.dischargeFullBattery(id, mode); });
}

EXPORT int setICBattery(const void* h, const char* id, int level)
{
    return run<entry::setICBattery>(h, [&](DeviceSimulator& s) { return s.setICBattery(id, level); });
}

EXPORT int setLineSense(const void* h, const char* id, int level)
{
    return run<entry::setLineSense>(h, [&](DeviceSimulator& s) { return s.setLineSense(id, level); });
}

EXPORT int progDaskor(const void* h, const char* id, int status, long counter)
{
    return run<entry::progDaskor>(h, [&](DeviceSimulator& s) { return s.progDaskor(id, status, counter); });
}

EXPORT int setSchedule(const void* h, const char* id, int v1, int v2, int v3, int v4, int v5, int v6, bool v7,
                       int v8, int v9, int v10, int v11, int v12)
{
    return run<entry::setSchedule>(h, [&](DeviceSimulator& s) {
        // The bool v7 travels as 1 or 0, so all twelve schedule values reach setSchedule as ints
        // in the order given.
        return s.setSchedule(id, {v1, v2, v3, v4, v5, v6, v7 ? 1 : 0, v8, v9, v10, v11, v12});
    });
}

EXPORT int changeAutonomy(const void* h, const char* id, bool flag)
{
    return run<entry::changeAutonomy>(h, [&](DeviceSimulator& s) { return s.changeAutonomy(id, flag); });
}

EXPORT int discoveryStatus(const void* h, int detect)
{
    return run<entry::discoveryStatus>(h, [&](DeviceSimulator& s) { return s.discoveryStatus(detect); });
}

TAV_DEVICE_ENTRY_POINTS(TAV_CHECK_DEVICE_ENTRY_POINT)
