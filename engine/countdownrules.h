#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "model/countdown.h"
#include "model/device.h"
#include "model/devicesettings.h"

namespace tarvello {

// Starts and resets the shutdown countdowns of one device from the change
// between its previous and its current reading: mains lost, battery low,
// faults, the device's own night-off timer, a remote-control signal, and the
// reset of everything when it disconnects, starts up or goes into stand-by.
// A start never restarts a countdown that is active; a single reset leaves a
// countdown at zero alone, so the action at zero still runs.
class CountdownRules {
public:
    // The device's shutdown policy (lengths, battery level, remote-control
    // delay) and whether its model has a night-off timer.
    CountdownRules(const DeviceShutCfg& policy, bool hasNightOff);

    // Applies the rules at `now` (ms on the wall clock) to the device's
    // countdowns and to its remote-control stamp (-1 when not armed). True
    // when the remote-control signal has held for the policy's delay: the
    // Manual countdown was started for it, and the caller records it.
    bool apply(const Device& previous, const Device& current, int64_t now, RegressiveCounter& countdowns,
               int64_t& remoteStamp) const;

private:
    void failure(const Device& previous, const Device& current, int64_t now, RegressiveCounter& countdowns) const;
    void endAutonomy(const Device& previous, const Device& current, int64_t now, RegressiveCounter& countdowns) const;
    void lowBattery(const Device& previous, const Device& current, int64_t now, RegressiveCounter& countdowns) const;
    void nightOff(const Device& previous, const Device& current, int64_t now, RegressiveCounter& countdowns) const;
    bool remoteControl(const Device& previous, const Device& current, int64_t now, RegressiveCounter& countdowns,
                       int64_t& remoteStamp) const;

    const DeviceShutCfg& fPolicy;
    const bool fHasNightOff;
};

// What a cancel did to the countdowns of one device.
struct CancelOutcome {
    // A countdown was running and is stopped.
    bool stopped = false;
    // A zero was acted on already: nothing changed.
    bool afterTheZero = false;
    // The Daskor countdown stays: the UPS that took the order times it.
    bool upsTimerRuns = false;
    // The shutdown ordered at an earlier zero can still switch the UPS off.
    bool orderStands = false;
};

// A cancel of every countdown of one device. It takes back nothing that was
// ordered: a zero that was acted on stands for its hold, so that the
// shutdown agent still sees it, and the Daskor countdown stays, since the
// UPS runs its own timer. Every other countdown, running or at a zero not
// yet acted on, is reset, also while the shutdown ordered at an earlier zero
// (`orderStands`, see StandingOrder) still runs in the UPS.
CancelOutcome cancelCountdowns(RegressiveCounter& countdowns, bool orderStands);

// The action at zero of one device, cycle by cycle. The deciding countdown
// that runs out is acted on once: it is marked in shutdown, and stays at zero
// for a few cycles so that every client polling on its own timer sees the
// zero; then the countdowns that ran to it, those that ran at the act, are
// reset, and so is every one that stands at zero. While that zero is held,
// another countdown running out is told at its zero and orders nothing: a
// second order would restart the UPS's shutdown delay. A countdown started
// during the hold (a Daskor order the UPS took) that outlives it runs to a
// zero of its own.
//
// The hold belongs to the one zero it acted on: a reset, a cancel or a new
// start of that countdown ends it, so the next zero of the same cause is
// acted on again.
class ZeroHold {
public:
    // Cycles an acted zero stands before the reset: the service's refresh
    // and the shutdown agent poll every 3 s, and each must see the zero.
    static constexpr int32_t HOLD_CYCLES = 3;

    enum class Step {
        Wait,     // nothing at zero, or the device cannot be acted on
        Act,      // the deciding countdown was marked: give its orders
        Hold,     // the acted zero stands
        Release,  // the hold has ended: the countdowns of its zero were reset
    };

    // What one cycle found.
    struct Outcome {
        Step step;
        // Besides the countdown acted on, those at zero that were not yet at
        // zero in an earlier cycle of the hold (or reached it with the one
        // acted on), in cause order: each is told, and orders nothing.
        std::vector<ShutdownCause> alsoAtZero;
    };

    // One cycle of the device. `ready`: connected, neither in stand-by nor
    // starting up. Marks or resets the countdowns as the step says.
    Outcome next(RegressiveCounter& countdowns, bool ready);
    // Whether the zero acted on still stands in `countdowns`, so that a
    // countdown started now would give a second order at its own zero.
    bool holds(const RegressiveCounter& countdowns) const;
    // The engine stops: no hold survives into the next run.
    void clear();

private:
    void release(RegressiveCounter& countdowns) const;
    // The countdowns at zero not told yet; from now on they are.
    std::vector<ShutdownCause> newZeros(const RegressiveCounter& countdowns);

    std::optional<ShutdownCause> fCause;
    int32_t fCycles = 0;
    // The countdowns as they were when the zero was acted on.
    RegressiveCounter fAtAct;
    // The zeros told in this hold, the acted one included: the start of
    // each, so that a countdown started anew meanwhile is told again.
    std::map<ShutdownCause, uint64_t> fTold;
};

// A change in one of a device's countdowns across one step of the cycle.
struct CountdownChange {
    enum class Kind { Started, Stopped };

    Kind kind;
    ShutdownCause cause;
    // Started: the countdown's length; stopped: the time it had left. Whole
    // seconds, a part of one counted as one.
    int64_t seconds;

    bool operator==(const CountdownChange& other) const
    {
        return kind == other.kind && cause == other.cause && seconds == other.seconds;
    }
};

// What a step did to a device's countdowns, in cause order: the ones it
// started (also anew after a reset), and the ones it stopped while they still
// ran. A countdown reset after it reached zero is no news: its zero was.
std::vector<CountdownChange> countdownChanges(const RegressiveCounter& before, const RegressiveCounter& after);

}  // namespace tarvello
