#pragma once

#include <cstdint>
#include <optional>

namespace tarvello {

// When the history tables lose their rows past the retention. What the engine
// serves comes from its caches, which drop those rows every cycle; the tables
// need it far less often: once a minute keeps them within a minute of a
// retention of hours or more, for one deletion per table and device a minute
// instead of one every cycle.
class PruneSchedule {
public:
    static constexpr int64_t INTERVAL_MS = 60 * 1000;

    // Due at first, a minute after the last pruning, and whenever the wall
    // clock went back behind it.
    bool due(int64_t now) const { return !fLast || now < *fLast || now - *fLast >= INTERVAL_MS; }
    void done(int64_t now) { fLast = now; }

private:
    std::optional<int64_t> fLast;
};

}  // namespace tarvello
