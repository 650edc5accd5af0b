/*
 * Turns the changes between a device's readings into starts and resets of its shutdown countdowns,
 * and runs what follows a countdown's zero. CountdownRules::apply runs the per-cause rules and
 * then the global reset on countdowns and a remote-control stamp that the caller keeps. Between
 * calls, ZeroHold keeps the zero it acted on, a snapshot of the countdowns taken then, and the
 * zeros it has told. ALL_CAUSES fixes the order in which every loop visits and reports the causes.
 */
#include "engine/countdownrules.h"

#include "model/telvadata.h"
#include "qel/appguard.h"

namespace tarvello {

namespace {

constexpr unsigned long MS_PER_SECOND = 1000;

// Every cause that has a countdown, in cause order.
constexpr ShutdownCause ALL_CAUSES[] = {ShutdownCause::Manual,  ShutdownCause::EndAutonomy, ShutdownCause::LoBattery,
                                        ShutdownCause::Failure, ShutdownCause::Scheduled,   ShutdownCause::Daskor};
constexpr unsigned long MS_PER_MINUTE = 60000;

// In 64 bits: no length of the policy's 32-bit fields overflows.
unsigned long seconds(uint32_t count)
{
    return count * MS_PER_SECOND;
}

// Connected and running normally: no start-up, stand-by or check-up.
bool normalOperation(const Device& device)
{
    const DeviceFlags& is = device.flags;
    // endAutonomy, lowBattery and nightOff start countdowns only when this holds; failure and
    // remoteControl do not check it.
    return is.connected && !is.opStartup && !is.opStandBy && !is.opCheckup;
}

// The eleven faults that threaten the load; a fan fault does not.
bool hasSeriousFault(const DeviceFailFlags& fail)
{
    return fail.overtemp || fail.internal || fail.endBattery || fail.overload || fail.shortcircuit ||
           fail.abnormalVOutput || fail.abnormalVBattery || fail.inverter || fail.loVInput || fail.hiPOutput ||
           fail.tiristor;
}

bool seriousFaultRose(const DeviceFailFlags& was, const DeviceFailFlags& is)
{
    // Compared fault by fault, so a second fault that rises while the first still stands also
    // counts as a rise.
    return (!was.overtemp && is.overtemp) || (!was.internal && is.internal) || (!was.endBattery && is.endBattery) ||
           (!was.overload && is.overload) || (!was.shortcircuit && is.shortcircuit) ||
           (!was.abnormalVOutput && is.abnormalVOutput) || (!was.abnormalVBattery && is.abnormalVBattery) ||
           (!was.inverter && is.inverter) || (!was.loVInput && is.loVInput) || (!was.hiPOutput && is.hiPOutput) ||
           (!was.tiristor && is.tiristor);
}

// A countdown at zero is left to the action at zero.
void resetIfRunning(RegressiveCounter& countdowns, ShutdownCause cause)
{
    // An idle countdown is left untouched, and one that ran out is left for ZeroHold.
    if (countdowns.isActive(cause) && !countdowns.isZero(cause))
        countdowns.reset(cause);
}

}  // namespace

CountdownRules::CountdownRules(const DeviceShutCfg& policy, bool hasNightOff)
    : fPolicy(policy), fHasNightOff(hasNightOff)
{
}

bool CountdownRules::apply(const Device& previous, const Device& current, int64_t now, RegressiveCounter& countdowns,
                           int64_t& remoteStamp) const
{
    // The per-cause rules run first, so the global reset below also undoes any countdown they
    // started in this cycle.
    failure(previous, current, now, countdowns);
    endAutonomy(previous, current, now, countdowns);
    lowBattery(previous, current, now, countdowns);
    nightOff(previous, current, now, countdowns);
    const bool remoteShutdown = remoteControl(previous, current, now, countdowns, remoteStamp);

    const DeviceFlags& was = previous.flags;
    const DeviceFlags& is = current.flags;
    // Only edges count: a device that stays in start-up or stand-by resets nothing further.
    // Clearing the stamp also disarms a pending remote signal.
    if ((was.connected && !is.connected) || (!was.opStartup && is.opStartup) || (!was.opStandBy && is.opStandBy)) {
        remoteStamp = TelvaData::NO_REMOTE_WAIT;
        countdowns.reset();
    }
    return remoteShutdown;
}

void CountdownRules::failure(const Device& previous, const Device& current, int64_t now,
                             RegressiveCounter& countdowns) const
{
    // Only stand-by holds a fault's countdown back: a fault can end the
    // load's supply whatever the device is doing.
    if (seriousFaultRose(previous.fail, current.fail) && !current.flags.opStandBy)
        countdowns.startAt(ShutdownCause::Failure, seconds(fPolicy.counterFailure), now);
    // Reset only once no serious fault remains, so a fault that clears while another stands keeps
    // the countdown running.
    if (!hasSeriousFault(current.fail))
        resetIfRunning(countdowns, ShutdownCause::Failure);
}

void CountdownRules::endAutonomy(const Device& previous, const Device& current, int64_t now,
                                 RegressiveCounter& countdowns) const
{
    // Only the switch to battery starts it; counterOpBattery is in minutes, so a value of 10 gives
    // 600000 ms.
    if (!previous.flags.opBattery && current.flags.opBattery && normalOperation(current))
        countdowns.startAt(ShutdownCause::EndAutonomy, fPolicy.counterOpBattery * MS_PER_MINUTE, now);
    if (previous.flags.opBattery && !current.flags.opBattery)
        resetIfRunning(countdowns, ShutdownCause::EndAutonomy);
}

void CountdownRules::lowBattery(const Device& previous, const Device& current, int64_t now,
                                RegressiveCounter& countdowns) const
{
    const float level = static_cast<float>(fPolicy.counterBatLevel);
    const float was = previous.vars.cBattery;
    const float is = current.vars.cBattery;
    // A downward crossing starts it and an upward one resets it: with a level of 20, a move from
    // 21.5 to 20 starts it, and a move from 20 to 20.5 resets it.
    if (normalOperation(current) && was > level && level >= is)
        countdowns.startAt(ShutdownCause::LoBattery, seconds(fPolicy.counterLoBattery), now);
    if (was <= level && level < is)
        resetIfRunning(countdowns, ShutdownCause::LoBattery);

    // The device's own loBattery flag is a second trigger of the same countdown.
    if (!previous.flags.loBattery && current.flags.loBattery && normalOperation(current))
        countdowns.startAt(ShutdownCause::LoBattery, seconds(fPolicy.counterLoBattery), now);
    if (previous.flags.loBattery && !current.flags.loBattery)
        resetIfRunning(countdowns, ShutdownCause::LoBattery);
}

void CountdownRules::nightOff(const Device& previous, const Device& current, int64_t now,
                              RegressiveCounter& countdowns) const
{
    if (!fHasNightOff)
        return;
    // Only the change between no timer and some timer counts, not the timer's value.
    constexpr int32_t NO_TIMER = -1;
    const int32_t was = previous.vars.nightoffTimer;
    const int32_t is = current.vars.nightoffTimer;
    if (normalOperation(current) && was == NO_TIMER && is != NO_TIMER)
        countdowns.startAt(ShutdownCause::Scheduled, seconds(fPolicy.counterTimer), now);
    if (was != NO_TIMER && is == NO_TIMER)
        resetIfRunning(countdowns, ShutdownCause::Scheduled);
}

bool CountdownRules::remoteControl(const Device& previous, const Device& current, int64_t now,
                                   RegressiveCounter& countdowns, int64_t& remoteStamp) const
{
    const DeviceFlags& is = current.flags;
    const bool signalUsable = !is.opStartup && !is.opStandBy;
    // Not armed: only the signal's rising edge, while the device is connected and its signal is
    // usable, arms it. Even a zero delay fires no earlier than the next call.
    if (remoteStamp == TelvaData::NO_REMOTE_WAIT) {
        if (is.connected && !previous.flags.remoteControlActive && is.remoteControlActive && signalUsable)
            remoteStamp = now;
        return false;
    }
    // With a delay of 5000, a stamp of 10000 and a now of 14000, the 4000 elapsed falls short. A
    // now before the stamp wraps in the unsigned cast and counts as passed.
    const bool delayPassed = static_cast<uint64_t>(now - remoteStamp) >= fPolicy.remCtrlDelay;
    if (is.remoteControlActive && signalUsable) {
        if (!delayPassed)
            return false;
        // Disarmed before the start, so a signal that stays on fires once; arming again needs a
        // new rising edge.
        remoteStamp = TelvaData::NO_REMOTE_WAIT;
        countdowns.startAt(ShutdownCause::Manual, seconds(fPolicy.counterManual), now);
        return true;
    }
    // A signal that has held long enough stays armed: it fires as soon as it
    // is seen again.
    if (!delayPassed)
        remoteStamp = TelvaData::NO_REMOTE_WAIT;
    return false;
}

CancelOutcome cancelCountdowns(RegressiveCounter& countdowns, bool orderStands)
{
    CancelOutcome outcome;
    // Any countdown already acted on blocks the whole cancel, and the early return leaves
    // upsTimerRuns and orderStands false.
    for (ShutdownCause cause : ALL_CAUSES) {
        if (countdowns.inShutdownOf(cause)) {
            outcome.afterTheZero = true;
            return outcome;
        }
    }
    for (ShutdownCause cause : ALL_CAUSES) {
        // Daskor is skipped; every other active countdown is reset, whatever time it has left.
        if (cause == ShutdownCause::Daskor || !countdowns.isActive(cause))
            continue;
        countdowns.reset(cause);
        outcome.stopped = true;
    }
    outcome.upsTimerRuns = countdowns.isActive(ShutdownCause::Daskor);
    outcome.orderStands = orderStands;
    return outcome;
}

ZeroHold::Outcome ZeroHold::next(RegressiveCounter& countdowns, bool ready)
{
    // Only the countdown that was acted on carries the mark: a reset or a
    // new start clears it.
    if (fCause && !holds(countdowns))
        clear();
    // When the device is not ready, the hold stays where it is, because fCycles advances only in
    // ready cycles with the zero standing.
    if (!ready || !countdowns.isActive() || countdowns.value().value() > 0)
        return {Step::Wait, {}};
    if (fCause) {
        // Told before the release, which resets what stands at zero.
        Outcome outcome{Step::Hold, newZeros(countdowns)};
        // With HOLD_CYCLES at 3 the steps are Act, Hold (fCycles 1), Hold (2), and Release on the
        // fourth such cycle.
        if (++fCycles < HOLD_CYCLES)
            return outcome;
        release(countdowns);
        clear();
        outcome.step = Step::Release;
        return outcome;
    }
    const Regressive acted = countdowns.value();
    fCause = acted.cause();
    fCycles = 0;
    // Release compares starts against this snapshot to tell what ran to this zero from what began
    // later.
    fAtAct = countdowns;
    // Recorded as told, so newZeros leaves the acted countdown out of alsoAtZero.
    fTold[acted.cause()] = acted.initial();
    // Marked before any order: one order per zero, also when an order fails.
    countdowns.setInShutdown(true);
    return {Step::Act, newZeros(countdowns)};
}

std::vector<ShutdownCause> ZeroHold::newZeros(const RegressiveCounter& countdowns)
{
    std::vector<ShutdownCause> found;
    for (const ShutdownCause cause : ALL_CAUSES) {
        if (!countdowns.isZero(cause))
            continue;
        const uint64_t start = countdowns.countdownOf(cause).initial();
        const auto told = fTold.find(cause);
        // The same start as when it was told means the same zero and is skipped; a countdown
        // restarted since then is told again.
        if (told != fTold.end() && told->second == start)
            continue;
        fTold[cause] = start;
        found.push_back(cause);
    }
    return found;
}

bool ZeroHold::holds(const RegressiveCounter& countdowns) const
{
    // A countdown that was reset, restarted or unmarked since the act fails this check, and next
    // then clears the hold.
    return fCause && countdowns.isZero(*fCause) && countdowns.inShutdownOf(*fCause);
}

void ZeroHold::release(RegressiveCounter& countdowns) const
{
    for (const ShutdownCause cause : ALL_CAUSES) {
        const Regressive atAct = fAtAct.countdownOf(cause);
        const Regressive now = countdowns.countdownOf(cause);
        // The same start as at the act: it ran to the zero acted on.
        const bool ranToTheZero = atAct.isActive() && now.isActive() && atAct.initial() == now.initial();
        // A countdown started during the hold has another start, or was inactive at the act, so it
        // survives unless it also stands at zero.
        if (ranToTheZero || countdowns.isZero(cause))
            countdowns.reset(cause);
    }
}

std::vector<CountdownChange> countdownChanges(const RegressiveCounter& before, const RegressiveCounter& after)
{
    constexpr int64_t MS = MS_PER_SECOND;
    // Rounds up: 1500 ms gives 2, 1000 gives 1, and 0 stays 0.
    const auto wholeSeconds = [](int64_t ms) { return (ms + MS - 1) / MS; };
    std::vector<CountdownChange> changes;
    for (const ShutdownCause cause : ALL_CAUSES) {
        const Regressive was = before.countdownOf(cause);
        const Regressive is = after.countdownOf(cause);
        // A changed start counts as a new start; a stop is reported only with time left, so a
        // reset at zero is not reported.
        if (is.isActive() && (!was.isActive() || was.initial() != is.initial()))
            changes.push_back({CountdownChange::Kind::Started, cause, wholeSeconds(static_cast<int64_t>(is.max()))});
        else if (was.isActive() && !is.isActive() && was.storedValue() > 0)
            changes.push_back({CountdownChange::Kind::Stopped, cause, wholeSeconds(was.storedValue())});
    }
    return changes;
}

void ZeroHold::clear()
{
    // Clears the acted cause, the count, the snapshot and the told zeros together, so the next
    // zero starts a fresh hold.
    fCause.reset();
    fCycles = 0;
    fAtAct = RegressiveCounter();
    fTold.clear();
}

}  // namespace tarvello
