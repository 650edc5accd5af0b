#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "engine/countdownrules.h"
#include "engine/eventdetector.h"
#include "engine/shutdownorders.h"
#include "model/countdown.h"
#include "qel/logger.h"

namespace tarvello {

// The administrator's account of an outage: one WARNING line on the engine's
// logger for each protective step, with the device and the values a person
// needs to follow it. The cycle writes a line where it records the step, so
// a step is written once, never once a cycle. The lines of the countdowns
// are queued under the engine lock, in the hold that changed them, and
// written in that order once it is let go: a countdown's start, stop and
// zero are told in the order they happened, whichever thread made each,
// and no one waits for the engine while a line waits for the log.
class ProtectiveSteps {
public:
    // Declared before a hold of the engine lock, so let go after it: writes
    // the lines queued in that hold.
    class WriteAfterHold {
    public:
        explicit WriteAfterHold(const ProtectiveSteps& steps) : fSteps(steps) {}
        ~WriteAfterHold() { fSteps.writeQueued(); }
        WriteAfterHold(const WriteAfterHold&) = delete;
        WriteAfterHold& operator=(const WriteAfterHold&) = delete;

    private:
        const ProtectiveSteps& fSteps;
    };

    // Why a zero whose cause would order the UPS off orders nothing.
    enum class NotOrdered {
        No,           // it orders what its cause does, if anything
        ZeroHeld,     // the zero of another countdown is held
        OrderStands,  // the UPS's shutdown ordered at an earlier zero stands
    };

    // Why running countdowns stopped.
    enum class Stop {
        Cancelled,     // a cancel request
        DeviceState,   // the readings no longer call for them
        PolicyOff,     // the device's shutdown policy is not enabled
        ZeroReleased,  // it ran to the zero of another, held and now released
    };

    // The logger may be null: nothing is written.
    explicit ProtectiveSteps(qel::Logger* log);

    // Written at once, with what was queued before them; outside the engine lock.
    void mains(const std::string& id, EventDetector::Mains change) const;
    // Queued, under the engine lock, for a WriteAfterHold of that hold.
    // Countdowns that stop are said to stop for `why`.
    void countdowns(const std::string& id, const std::vector<CountdownChange>& changes, Stop why) const;
    // The starts among the changes, of a step that stops no countdown.
    void started(const std::string& id, const std::vector<CountdownChange>& changes) const;
    void zero(const std::string& id, ShutdownCause cause, NotOrdered why = NotOrdered::No) const;
    // The orders the UPS took; written at once, outside the engine lock.
    void orders(const std::string& id, const std::vector<DriverOrder>& given) const;

    // Writes the queued lines in their order. One thread writes at a time and
    // takes the lines others queue meanwhile; the others go on at once.
    void writeQueued() const noexcept;

private:
    void queue(const std::string& id, const std::string& text) const;
    void queueStart(const std::string& id, const CountdownChange& change) const;

    qel::Logger* const fLog;
    mutable std::mutex fQueueLock;
    mutable std::vector<std::string> fQueued;
    // A thread is writing the queue out.
    mutable bool fWriting = false;
};

}  // namespace tarvello
