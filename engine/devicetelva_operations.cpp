// The interface operations beside the lifecycle. Reads answer from memory;
// settings writes change memory and queue a write that the cycle stores. A
// manual shutdown is queued and its countdown started by the next cycle,
// unless the zero of another countdown is held; a cancel stops the
// countdowns at once; commands go to the driver at once, and a Daskor
// order's countdown starts as the UPS takes the order. Each holds the engine
// lock only while it copies or changes the engine's state, and writes the
// lines of the countdowns it changed.
#include "bindings/canceltoolate.h"
#include "bindings/zeroheld.h"
#include "engine/deviceid.h"
#include "engine/devicetelva.h"
#include "qel/appguard.h"
#include "qel/exception.h"

namespace tarvello {

namespace {

[[noreturn]] void deviceNotFound(const char* id)
{
    throw qel::NotFoundException("Device id <" + std::string(id) + "> not found.");
}

// The device check: the entry of a device the engine tracks.
template <class Devices>
auto& trackedEntry(Devices& devices, const char* id)
{
    const auto entry = devices.find(id);
    if (entry == devices.end())
        deviceNotFound(id);
    return entry->second;
}

// Runs `work` on the entry of a tracked device under the engine lock; every
// failure is reported as the device not found.
template <class Work>
auto onTrackedDevice(std::mutex& lock, std::map<std::string, TelvaData>& devices, const char* id, Work&& work)
{
    checkDeviceId(id);
    try {
        const std::lock_guard<std::mutex> guard(lock);
        return work(trackedEntry(devices, id));
    } catch (const std::exception&) {
        deviceNotFound(id);
    }
}

// Commands act on a device that is connected and neither in stand-by nor
// starting up.
bool takesCommands(const Device& device)
{
    return device.flags.connected && !device.flags.opStandBy && !device.flags.opStartup;
}

// A copy of a device's settings record. A device without one gets the
// defaults, and nothing is kept for it: a read never grows the engine.
template <class Record>
Record settingsOf(std::mutex& lock, const std::map<std::string, Record>& records, const char* id, const char* table)
{
    checkDeviceId(id);
    try {
        const std::lock_guard<std::mutex> guard(lock);
        const auto entry = records.find(id);
        return entry == records.end() ? Record() : entry->second;
    } catch (const std::exception&) {
        throw qel::NotFoundException(std::string("Falha na leitura da tabela ") + table);
    }
}

// A device's settings record as given, kept for the readers at once and
// queued for its table under the device's id, whatever id the record
// carries: the row a write goes to is the one its caller named. Settings may
// be stored for a device the engine does not track yet; the empty id keeps
// the record in memory only.
template <class Record>
void keepForCycle(std::mutex& lock, PendingRequests& pending, std::map<std::string, Record>& records, RequestKind kind,
                  const char* id, const Record* cfg, const char* table)
{
    if (id != nullptr && *id != '\0')
        checkDeviceId(id);  // an id too long for a device
    try {
        if (id == nullptr || cfg == nullptr)
            throw qel::NullPointerException("No device id or settings record.");
        Record record = *cfg;
        record.id = id;
        const std::lock_guard<std::mutex> guard(lock);
        records[id] = std::move(record);
        pending.add(kind, id);
    } catch (const std::exception&) {
        throw qel::NotFoundException(std::string("Falha ao gravar na tabela ") + table);
    }
}

}  // namespace

template <class Order, class Taken>
void DeviceTelva::commandDevice(const char* id, Order&& order, Taken&& taken)
{
    checkDeviceId(id);
    try {
        {
            const std::lock_guard<std::mutex> lock(fLock);
            if (!takesCommands(trackedEntry(telvaData, id).actualState))
                return;
        }
        {
            const std::lock_guard<std::mutex> driver(fDriverLock);
            order();
        }
        const std::lock_guard<std::mutex> lock(fLock);
        taken();
    } catch (const std::exception&) {
        deviceNotFound(id);
    }
}

void DeviceTelva::deleteDevice(const char* id)
{
    onTrackedDevice(fLock, telvaData, id, [&](const TelvaData& data) {
        // A connected device would be stored again on its next reading.
        if (!data.actualState.flags.connected)
            pending.add(RequestKind::Delete, id);
    });
}

DeviceConfig DeviceTelva::config(const char* id)
{
    // The driver lies outside: it gets no id the engine would refuse.
    checkDeviceId(id);
    const std::lock_guard<std::mutex> driver(fDriverLock);
    return libDevice.config(id);
}

DeviceConfig DeviceTelva::config(int family, int model)
{
    const std::lock_guard<std::mutex> driver(fDriverLock);
    return libDevice.config(family, model);
}

DetectionConfig DeviceTelva::detectionConfig()
{
    const std::lock_guard<std::mutex> driver(fDriverLock);
    return libDevice.detectionConfig();
}

std::map<std::string, Regressive> DeviceTelva::counters()
{
    std::map<std::string, Regressive> deciding;
    const std::lock_guard<std::mutex> lock(fLock);
    for (const auto& [id, data] : telvaData)
        deciding.emplace(id, data.regressiveCounter.value());
    return deciding;
}

Regressive DeviceTelva::counter(const char* id)
{
    return onTrackedDevice(fLock, telvaData, id, [](const TelvaData& data) { return data.regressiveCounter.value(); });
}

void DeviceTelva::changeUserDevice(const char* id, const char* userName, const char* userProd)
{
    checkDeviceId(id);
    if (userName == nullptr || userProd == nullptr)
        throw qel::InvalidArgumentException("User name or product <null>.");
    try {
        const std::lock_guard<std::mutex> lock(fLock);
        userNames[id] = userName;
        userProds[id] = userProd;
        // In force from the answer on: a read must not wait for the cycle
        // that stores them.
        const auto entry = telvaData.find(id);
        if (entry != telvaData.end()) {
            entry->second.actualState.userName = userName;
            entry->second.actualState.userProd = userProd;
        }
        pending.add(RequestKind::UserTexts, id);
    } catch (const std::exception&) {
        deviceNotFound(id);
    }
}

void DeviceTelva::changeColorDevice(const char* id, int red, int green, int blue, bool random)
{
    // The event row tells of a colour the device took.
    commandDevice(
        id, [&] { libDevice.changeColor(id, red, green, blue, random); },
        [&] { pending.add(RequestKind::ColorEvent, id); });
}

void DeviceTelva::clearEventsDevice(const char* id)
{
    checkDeviceId(id);
    const std::lock_guard<std::mutex> lock(fLock);
    // A device without settings in memory keeps having none.
    const auto settings = eventApps.find(id);
    if (settings != eventApps.end())
        settings->second.clear();
    pending.add(RequestKind::ClearEvents, id);
}

DeviceMailCfg DeviceTelva::devMailConfig(const char* id)
{
    return settingsOf(fLock, mailCfgs, id, "MAILCFG");
}

void DeviceTelva::updDevMailConfig(const char* id, DeviceMailCfg* cfg)
{
    keepForCycle(fLock, pending, mailCfgs, RequestKind::MailCfg, id, cfg, "MAILCFG");
}

DeviceEventApp DeviceTelva::devEventApp(const char* id)
{
    return settingsOf(fLock, eventApps, id, "EVENTAPP");
}

void DeviceTelva::updDevEventApp(const char* id, DeviceEventApp* cfg)
{
    keepForCycle(fLock, pending, eventApps, RequestKind::EventApp, id, cfg, "EVENTAPP");
}

DeviceDialCfg DeviceTelva::devDialerConfig(const char* id)
{
    return settingsOf(fLock, dialCfgs, id, "DIALCFG");
}

void DeviceTelva::updDevDialerConfig(const char* id, DeviceDialCfg* cfg)
{
    keepForCycle(fLock, pending, dialCfgs, RequestKind::DialCfg, id, cfg, "DIALCFG");
}

DeviceShutCfg DeviceTelva::devShutdownConfig(const char* id)
{
    return settingsOf(fLock, shutCfgs, id, "SHUTCFG");
}

void DeviceTelva::updDevShutdownConfig(const char* id, DeviceShutCfg* cfg)
{
    // The countdowns follow the new policy from the next cycle on.
    keepForCycle(fLock, pending, shutCfgs, RequestKind::ShutCfg, id, cfg, "SHUTCFG");
}

void DeviceTelva::manualDevShutdown(const char* id)
{
    const bool refused = onTrackedDevice(fLock, telvaData, id, [&](const TelvaData& data) {
        if (!takesCommands(data.actualState) || data.regressiveCounter.isActive(ShutdownCause::Manual))
            return false;
        const auto hold = fZeroHolds.find(id);
        if (hold != fZeroHolds.end() && hold->second.holds(data.regressiveCounter))
            return true;
        pending.add(RequestKind::Shutdown, id);
        return false;
    });
    // Thrown outside onTrackedDevice, which answers every failure as a
    // device not found.
    if (refused)
        throw ZeroHeld();
}

void DeviceTelva::cancelDevShutdown(const char* id)
{
    // Whatever state the device is in, a countdown can be stopped: at once,
    // so that nothing the cycle does after the answer can overtake it.
    const ProtectiveSteps::WriteAfterHold written(fSteps);
    const CancelOutcome outcome = onTrackedDevice(fLock, telvaData, id, [&](TelvaData& data) {
        const RegressiveCounter before = data.regressiveCounter;
        const auto order = fStandingOrders.find(id);
        const bool orderStands = order != fStandingOrders.end() && order->second.stands(fClock->monotonic());
        const CancelOutcome done = cancelCountdowns(data.regressiveCounter, orderStands);
        fSteps.countdowns(id, countdownChanges(before, data.regressiveCounter), ProtectiveSteps::Stop::Cancelled);
        if (done.afterTheZero)
            return done;
        pending.remove(RequestKind::Shutdown, id);
        if (done.stopped)
            pending.add(RequestKind::Cancel, id);
        return done;
    });
    if (!outcome.afterTheZero && !outcome.upsTimerRuns && !outcome.orderStands)
        return;
    // The caller learns it as the outcome of its cancel, the administrator
    // from the log. Past the held zero, a Daskor countdown that still runs
    // is named: it is the one the readers see.
    const bool zero = outcome.afterTheZero || !outcome.upsTimerRuns;
    const CancelTooLate tooLate(zero ? CancelTooLate::Cause::Zero : CancelTooLate::Cause::Daskor);
    throw tooLate;
}

void DeviceTelva::manualDevDischarge(const char* id, int mode)
{
    // The cycle carries to its second stage only a discharge the device took.
    commandDevice(
        id, [&] { libDevice.dischargeFullBattery(id, mode); },
        [&] {
            dischargeModes[id] = mode;
            dischargeTicks[id] = 0;
        });
}

void DeviceTelva::deviceSetICBattery(const char* id, int level)
{
    commandDevice(
        id, [&] { libDevice.setICBattery(id, level); }, [] {});
}

void DeviceTelva::deviceSetLineSense(const char* id, int level)
{
    commandDevice(
        id, [&] { libDevice.setLineSense(id, level); }, [] {});
}

void DeviceTelva::deviceProgDaskor(const char* id, int status, int restart, long counter)
{
    const ProtectiveSteps::WriteAfterHold written(fSteps);
    commandDevice(
        id, [&] { libDevice.progDaskor(id, status, counter); },
        [&] {
            if (status != 1 || restart != 1)
                return;
            const auto entry = telvaData.find(id);
            if (entry == telvaData.end())
                return;
            // The UPS took the order and times it from now: its countdown
            // starts here, before the answer. The order was given under the
            // driver lock and this runs under the engine lock taken after
            // it: a reader or a cancel in between finds no Daskor countdown,
            // and that cancel, answered as done, counts as coming first.
            const std::vector<CountdownChange> started = startCountdown(
                entry->second.regressiveCounter, ShutdownCause::Daskor, policyOf(id).counterDasko, countdownNow());
            fSteps.started(id, started);
            if (!started.empty())
                pending.add(RequestKind::Daskor, id);
        });
}

DeviceSchedule DeviceTelva::devSchedule(const char* id)
{
    return settingsOf(fLock, schedules, id, "SCHEDULE");
}

}  // namespace tarvello
