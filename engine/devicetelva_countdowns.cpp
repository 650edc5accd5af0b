// The shutdown countdowns: started and reset from the devices' readings,
// and acted on at zero with the orders that shut the UPS down.
#include <optional>

#include "engine/countdownrules.h"
#include "engine/devicetelva.h"
#include "engine/engineevents.h"
#include "qel/appguard.h"
#include "qel/exception.h"

namespace tarvello {

void DeviceTelva::followClockSteps()
{
    fCycleTime = fClock->now();
    const int64_t monotonic = fClock->monotonic();
    const int64_t step = fClockSteps.step(fCycleTime, monotonic);
    {
        const std::lock_guard<std::mutex> lock(fLock);
        fLastCycleClock = CycleClock{fCycleTime, monotonic};
        if (step == 0)
            return;
        for (auto& entry : telvaData) {
            TelvaData& data = entry.second;
            data.regressiveCounter.shiftStart(step);
            if (data.remoteCtrlTimer != TelvaData::NO_REMOTE_WAIT)
                data.remoteCtrlTimer += step;
        }
    }
    if (log)
        log->warning("DeviceTelva: The wall clock was set by " + std::to_string(step) +
                     " ms: the shutdown countdowns keep their remaining time.");
}

int64_t DeviceTelva::countdownNow() const
{
    // The last cycle's wall time and the boot clock's time since: a step of
    // the wall clock since that cycle is moved into every countdown by the
    // next one, and must not be counted in a start made before it.
    if (!fLastCycleClock)
        return fClock->now();
    return fLastCycleClock->wall + (fClock->monotonic() - fLastCycleClock->monotonic);
}

DeviceShutCfg DeviceTelva::policyOf(const std::string& id) const
{
    const auto policy = shutCfgs.find(id);
    return policy != shutCfgs.end() ? policy->second : DeviceShutCfg();
}

std::vector<CountdownChange> DeviceTelva::startCountdown(RegressiveCounter& countdowns, ShutdownCause cause,
                                                         uint32_t seconds, int64_t at)
{
    const RegressiveCounter before = countdowns;
    countdowns.startAt(cause, seconds * 1000UL, at);
    return countdownChanges(before, countdowns);
}

void DeviceTelva::updateRegressiveByFlags(const std::string& id, const Device& old, const Device& cur)
{
    bool remoteShutdown = false;
    std::vector<CountdownChange> changes;
    ProtectiveSteps::Stop why = ProtectiveSteps::Stop::DeviceState;
    {
        const ProtectiveSteps::WriteAfterHold written(fSteps);
        const std::lock_guard<std::mutex> lock(fLock);
        const auto entry = telvaData.find(id);
        if (entry == telvaData.end())
            return;
        TelvaData& data = entry->second;
        RegressiveCounter& countdowns = data.regressiveCounter;
        const auto policy = shutCfgs.find(id);
        // Without a policy that is enabled no countdown runs, requested or not.
        if (policy == shutCfgs.end() || policy->second.enabled == 0) {
            if (countdowns.isActive()) {
                const RegressiveCounter before = countdowns;
                countdowns.reset();
                changes = countdownChanges(before, countdowns);
                why = ProtectiveSteps::Stop::PolicyOff;
            }
        } else {
            const RegressiveCounter before = countdowns;
            const CountdownRules rules(policy->second, data.config.caps.hasNightOff);
            remoteShutdown = rules.apply(old, cur, fCycleTime, countdowns, data.remoteCtrlTimer);
            changes = countdownChanges(before, countdowns);
        }
        fSteps.countdowns(id, changes, why);
    }
    if (remoteShutdown)
        recordEvents(id, cur, {events::REMOTE_CONTROL_SHUTDOWN});
}

void DeviceTelva::processActions(const std::string& id, const Device& cur)
{
    const DeviceFlags& is = cur.flags;
    const bool ready = is.connected && !is.opStandBy && !is.opStartup;
    ShutdownCause cause = ShutdownCause::None;
    // The acted zero's plan, for a model that can be shut down by order.
    std::optional<ShutdownPlan> plan;
    {
        const ProtectiveSteps::WriteAfterHold written(fSteps);
        const std::lock_guard<std::mutex> lock(fLock);
        const auto entry = telvaData.find(id);
        if (entry == telvaData.end())
            return;
        TelvaData& data = entry->second;
        RegressiveCounter& countdowns = data.regressiveCounter;
        // This reading was taken before any order of this cycle.
        const int64_t monotonic = fClock->monotonic();
        StandingOrder& order = fStandingOrders[id];
        order.reading(cur, monotonic);
        // Asked also while the device cannot be acted on: a hold whose zero
        // was reset meanwhile ends here.
        const RegressiveCounter before = countdowns;
        const ZeroHold::Outcome found = fZeroHolds[id].next(countdowns, ready);
        if (found.step == ZeroHold::Step::Wait)
            return;
        const bool mayOrder = data.config.caps.hasManualShutdown;
        ShutdownContext context = shutdownContext(id, data, cur);
        if (found.step == ZeroHold::Step::Act) {
            data.actualState.flags.inShutdown = true;
            cause = countdowns.value().cause();
            context.earlierOrderStands = order.stands(monotonic);
            if (mayOrder)
                plan = shutdownPlan(cause, context);
            fSteps.zero(id, cause,
                        plan && plan->withheld ? ProtectiveSteps::NotOrdered::OrderStands
                                               : ProtectiveSteps::NotOrdered::No);
        }
        // Within the hold nothing more is ordered, whatever became of the
        // held zero's own order.
        context.earlierOrderStands = true;
        for (const ShutdownCause reached : found.alsoAtZero) {
            const bool withheld = mayOrder && shutdownPlan(reached, context).withheld;
            fSteps.zero(id, reached,
                        withheld ? ProtectiveSteps::NotOrdered::ZeroHeld : ProtectiveSteps::NotOrdered::No);
        }
        if (found.step == ZeroHold::Step::Release)
            fSteps.countdowns(id, countdownChanges(before, countdowns), ProtectiveSteps::Stop::ZeroReleased);
        if (found.step != ZeroHold::Step::Act)
            return;
    }
    if (log)
        log->trace("DeviceTelva: <id=" + id + ">: RegressiveCounter is zero.");
    // A model that cannot be shut down by order is only marked.
    if (!plan)
        return;
    try {
        giveOrders(id, plan->orders);
    } catch (const qel::Exception& e) {
        // Nothing is recorded as done; the orders given before stay given.
        logError("DeviceTelva: <id=" + id + ">: Error shutting down device: " + e.getMessage());
        return;
    }
    fSteps.orders(id, plan->orders);
    for (const DriverOrder& order : plan->orders) {
        if (order.kind != DriverOrder::Kind::Shutdown)
            continue;
        // Marked in shutdown since before the order, the zero answers a
        // cancel until this account takes over.
        const std::lock_guard<std::mutex> lock(fLock);
        fStandingOrders[id].given(static_cast<uint32_t>(order.delay), fClock->monotonic());
    }
    recordEvents(id, cur, {plan->event});
}

ShutdownContext DeviceTelva::shutdownContext(const std::string& id, const TelvaData& data, const Device& cur) const
{
    ShutdownContext context;
    const auto schedule = schedules.find(id);
    context.policy = policyOf(id);
    context.schedule = schedule != schedules.end() ? schedule->second : DeviceSchedule();
    context.hasStandBy = data.config.caps.hasStandBy;
    context.noVInput = cur.flags.noVInput;
    context.nowMs = fClock->now();
    return context;
}

void DeviceTelva::giveOrders(const std::string& id, const std::vector<DriverOrder>& orders)
{
    for (const DriverOrder& order : orders) {
        const std::lock_guard<std::mutex> driver(fDriverLock);
        switch (order.kind) {
        case DriverOrder::Kind::NightOff:
            libDevice.progNightOff(id.c_str(), order.delay);
            break;
        case DriverOrder::Kind::WakeUp:
            libDevice.progWakeUp(id.c_str(), order.delay, order.flag);
            break;
        case DriverOrder::Kind::Shutdown:
            libDevice.shutdown(id.c_str(), static_cast<unsigned int>(order.delay), order.flag, order.standBy);
            break;
        }
    }
}

}  // namespace tarvello
