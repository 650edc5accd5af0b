#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

namespace tarvello::clientlib {

// When a shortage of the privileged ports is told: once as it begins, and
// once when it has ended for a while. Every client run as root shares the
// few ports, so a shortage comes and goes from one request to the next; a
// line at each change would be two lines a poll. It ends at the first
// request served from the ports `quiet` after the last one that found none
// free. Decided at each request: no timer runs for it.
class PortShortage {
public:
    using Clock = std::chrono::steady_clock;

    // What an ended shortage was: the requests that found no port free,
    // and the time from the first of them to the last.
    struct Ended {
        std::size_t missed;
        Clock::duration lasted;
    };

    explicit PortShortage(Clock::duration quiet) : fQuiet(quiet) {}

    Clock::duration quiet() const { return fQuiet; }

    // A request at `now` found no port free; true when that begins a
    // shortage.
    bool missed(Clock::time_point now);
    // A request at `now` was served from the ports; the shortage it ends,
    // if it ends one.
    std::optional<Ended> served(Clock::time_point now);

private:
    const Clock::duration fQuiet;
    std::size_t fMissed = 0;  // 0: no shortage
    Clock::time_point fFirstMiss;
    Clock::time_point fLastMiss;
};

}  // namespace tarvello::clientlib
