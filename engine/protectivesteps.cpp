/*
 * Builds the WARNING lines of ProtectiveSteps and passes them through one mutex-guarded queue:
 * queue() prefixes the device id and appends the line, and writeQueued() drains the queue with the
 * lock let go. countdowns, started and zero only queue, while mains and orders queue and then
 * write at once, so their lines follow whatever was queued before. With a null logger queue()
 * keeps nothing, so writeQueued() finds an empty queue and never touches the logger.
 */
#include "engine/protectivesteps.h"

#include "qel/appguard.h"

namespace tarvello {

namespace {

// The countdown's name as the REST answers and the policy's fields know it,
// and what it protects from in a person's words.
std::string countdownName(ShutdownCause cause)
{
    // The meaning stays empty for None, so that line ends in "()" after the cause's name.
    const char* meaning = "";
    switch (cause) {
    case ShutdownCause::Manual:
        meaning = "manual shutdown";
        break;
    case ShutdownCause::EndAutonomy:
        meaning = "on battery";
        break;
    case ShutdownCause::LoBattery:
        meaning = "low battery";
        break;
    case ShutdownCause::Failure:
        meaning = "UPS fault";
        break;
    case ShutdownCause::Scheduled:
        meaning = "scheduled shutdown";
        break;
    case ShutdownCause::Daskor:
        meaning = "Daskor";
        break;
    case ShutdownCause::None:
        break;
    }
    // The name between the angle brackets comes from Regressive's causeAsStr for that cause, and
    // the words in parentheses from the switch above.
    return "Shutdown countdown <" + Regressive(cause).causeAsStr() + "> (" + meaning + ")";
}

const char* stopReason(ProtectiveSteps::Stop why)
{
    switch (why) {
    case ProtectiveSteps::Stop::Cancelled:
        return "cancelled by request";
    case ProtectiveSteps::Stop::DeviceState:
        return "stopped: the UPS's state no longer calls for it";
    case ProtectiveSteps::Stop::PolicyOff:
        return "stopped: the device's shutdown policy is not enabled";
    case ProtectiveSteps::Stop::ZeroReleased:
        return "stopped: the zero of another countdown was acted on for it";
    }
    // This is reached only for a value outside the four enumerators.
    return "stopped";
}

std::string seconds(int64_t count)
{
    return std::to_string(count) + " s";
}

}  // namespace

ProtectiveSteps::ProtectiveSteps(qel::Logger* log) : fLog(log) {}

void ProtectiveSteps::queue(const std::string& id, const std::string& text) const
{
    if (!fLog)
        return;
    const std::lock_guard<std::mutex> guard(fQueueLock);
    // For id "ups1" and text "At zero." the queued line is "DeviceTelva: <id=ups1>: At zero.".
    fQueued.push_back("DeviceTelva: <id=" + id + ">: " + text);
}

void ProtectiveSteps::writeQueued() const noexcept
{
    std::unique_lock<std::mutex> guard(fQueueLock);
    // Another thread is already draining and rechecks the queue after each batch, so it writes
    // this caller's line and this caller returns at once.
    if (fWriting)
        return;
    fWriting = true;
    while (!fQueued.empty()) {
        std::vector<std::string> lines;
        lines.swap(fQueued);
        // The lock is let go while the logger writes, so queue() on other threads never waits for
        // the log.
        guard.unlock();
        for (const std::string& line : lines) {
            try {
                fLog->warning(line);
            } catch (...) {
                // A line that cannot be written is lost; the account goes on.
            }
        }
        // The lock is taken again before the queue is rechecked, and the loop ends only when a
        // check under the lock finds the queue empty.
        guard.lock();
    }
    fWriting = false;
}

void ProtectiveSteps::mains(const std::string& id, EventDetector::Mains change) const
{
    switch (change) {
    case EventDetector::Mains::Failed:
        queue(id, "The mains failed: the UPS runs on its battery.");
        break;
    case EventDetector::Mains::Returned:
        queue(id, "The mains returned: the UPS left its battery.");
        break;
    case EventDetector::Mains::Unchanged:
        // No line is queued for an unchanged supply, and nothing queued earlier is written either.
        return;
    }
    writeQueued();
}

void ProtectiveSteps::countdowns(const std::string& id, const std::vector<CountdownChange>& changes, Stop why) const
{
    for (const CountdownChange& change : changes) {
        if (change.kind == CountdownChange::Kind::Started)
            queueStart(id, change);
        else
            queue(id, countdownName(change.cause) + " " + stopReason(why) + ", " + seconds(change.seconds) +
                          " before zero.");
    }
}

void ProtectiveSteps::started(const std::string& id, const std::vector<CountdownChange>& changes) const
{
    for (const CountdownChange& change : changes) {
        // Stops among the changes are left out.
        if (change.kind == CountdownChange::Kind::Started)
            queueStart(id, change);
    }
}

void ProtectiveSteps::queueStart(const std::string& id, const CountdownChange& change) const
{
    queue(id, countdownName(change.cause) + " started: " + seconds(change.seconds) + " to zero.");
}

void ProtectiveSteps::zero(const std::string& id, ShutdownCause cause, NotOrdered why) const
{
    // These lines are only queued, as the countdowns' are; a WriteAfterHold or the next mains or
    // orders call writes them.
    switch (why) {
    case NotOrdered::No:
        queue(id, countdownName(cause) + " at zero.");
        return;
    case NotOrdered::ZeroHeld:
        queue(id, countdownName(cause) + " at zero while the zero of another countdown is held: the UPS is not "
                                         "ordered again.");
        return;
    case NotOrdered::OrderStands:
        queue(id, countdownName(cause) + " at zero while the UPS's shutdown ordered at an earlier zero stands: the "
                                         "UPS is not ordered again.");
        return;
    }
}

void ProtectiveSteps::orders(const std::string& id, const std::vector<DriverOrder>& given) const
{
    for (const DriverOrder& order : given) {
        switch (order.kind) {
        case DriverOrder::Kind::NightOff:
            queue(id, "The UPS was ordered into its night-off in " + seconds(order.delay) + ".");
            break;
        case DriverOrder::Kind::WakeUp:
            queue(id, "The UPS was programmed to wake up in " + seconds(order.delay) + ".");
            break;
        case DriverOrder::Kind::Shutdown:
            queue(id, "The UPS was ordered to shut down, after its delay of " + seconds(order.delay) + ".");
            break;
        }
    }
    // This runs even when no order was given, and then writes whatever earlier holds queued.
    writeQueued();
}

}  // namespace tarvello
