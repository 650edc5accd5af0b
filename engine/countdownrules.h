#pragma once

#include <cstdint>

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

}  // namespace tarvello
