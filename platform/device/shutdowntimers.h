#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarvello::simulator {

// The shutdown timer of each simulated UPS, as the UPS runs it on its own
// once it took a shutdown order: from the moment of the order, on a clock
// that never steps, until the delay has passed. Nothing runs between reads:
// a read works out what is left.
class ShutdownTimers {
public:
    // Milliseconds on a clock that never steps.
    using Clock = std::function<int64_t()>;

    // The boot clock: it goes on while the computer sleeps, as the UPS's
    // own timer does.
    static int64_t bootClockMs();

    explicit ShutdownTimers(Clock clock = bootClockMs);

    // An order with a delay in seconds starts the device's timer afresh.
    void ordered(const std::string& id, int delaySeconds);
    void forget(const std::string& id);
    // Whole seconds left on a running timer, rounded up: the delay itself
    // right after the order, 0 once it has passed; none without an order.
    std::optional<int> left(const std::string& id) const;
    // The devices whose timer was ordered and not forgotten.
    std::vector<std::string> devices() const;

private:
    const Clock fClock;
    // When each device's timer reaches zero, on fClock.
    std::map<std::string, int64_t> fEnds;
};

}  // namespace tarvello::simulator
