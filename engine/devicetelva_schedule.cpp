// The devices' on and off schedules: the off minute starts the scheduled
// countdown, the on minute wakes a UPS that holds its load in stand-by.
#include "engine/devicetelva.h"
#include "engine/schedulerules.h"
#include "qel/appguard.h"
#include "qel/exception.h"

namespace tarvello {

namespace {

// Seconds from the wake-up order to the wake-up.
constexpr long WAKE_UP_DELAY = 5;

}  // namespace

void DeviceTelva::checkTimers(const std::string& id, const Device& cur)
{
    DeviceSchedule plan;
    uint32_t offLength = 0;
    {
        const std::lock_guard<std::mutex> lock(fLock);
        const auto schedule = schedules.find(id);
        if (schedule == schedules.end())
            return;
        plan = schedule->second;
        offLength = policyOf(id).counterTimer;
    }
    const schedule::LocalMinute now = schedule::localMinute(fCycleTime);
    const schedule::Due due = schedule::dueAction(plan, cur, now);
    if (due == schedule::Due::Nothing)
        return;
    if (due == schedule::Due::Off) {
        {
            const ProtectiveSteps::WriteAfterHold written(fSteps);
            const std::lock_guard<std::mutex> lock(fLock);
            fSteps.started(id, startCountdown(telvaData.at(id).regressiveCounter, ShutdownCause::Scheduled,
                                              offLength, fCycleTime));
        }
        // What the engine wrote up to a scheduled shutdown is kept.
        if (fDataBaseOpen) {
            commitStore();
            if (fDataBaseOpen)
                store.beginTransaction();
        }
    } else {
        // A failure leaves the schedule unmarked: the next cycle of the
        // minute tries again.
        const std::lock_guard<std::mutex> driver(fDriverLock);
        libDevice.progWakeUp(id.c_str(), WAKE_UP_DELAY, cur.flags.noVInput);
    }
    const std::lock_guard<std::mutex> lock(fLock);
    const auto schedule = schedules.find(id);
    // A schedule stored meanwhile is a new one, still to act.
    if (schedule != schedules.end() && schedule->second.toString() == plan.toString())
        schedule::markActed(schedule->second, now);
}

void DeviceTelva::updDevSchedule(const char* id, DeviceSchedule* cfg)
{
    if (id == nullptr || *id == '\0')
        throw qel::InvalidArgumentException("Device id <null> or <empty> not found.");
    const std::string device(id);
    try {
        const std::lock_guard<std::mutex> lock(fLock);
        const auto entry = telvaData.find(device);
        if (entry != telvaData.end() && cfg != nullptr) {
            const DeviceFlags& is = entry->second.actualState.flags;
            // A device that is away or starting up takes no schedule.
            if (!is.connected || is.opStartup)
                return;
            // Without an off instant the schedule stays as it was; it is
            // stored again all the same.
            if (cfg->utcOff != 0)
                schedules[device] = schedule::armed(schedules[device], device, *cfg);
            pending.add(RequestKind::Schedule, device);
            return;
        }
    } catch (...) {
        // Reported below, as for a device that is not tracked.
    }
    throw qel::NotFoundException("Device id <" + device + "> not found.");
}

}  // namespace tarvello
