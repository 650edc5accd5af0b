#pragma once

#include <cstdint>
#include <optional>

#include "model/telvaconfig.h"
#include "qel/datetime.h"

namespace tarvello {

// The instant up to which (inclusive) a retention of `count` calendar steps
// back from `now` drops rows: `step(now, -count)`, or no instant when the
// step fails or lands at or before 1970 (a table's delete takes a bound of 0
// or less for no bound at all).
//
// A step in local time costs a look at the system's time zone file for every
// conversion, and the cycle asks every 3 s. Between two instants where
// neither the clock reading nor the calendar of the step's result jumps (a
// change of daylight saving time, a month end that limits the day of the
// month), the bound moves exactly as `now` does. So a bound told at `from`
// is moved along with the clock for ten minutes when the step told ten
// minutes later lies exactly ten minutes further on (a jump in between
// would show there: no two of them come within ten minutes of each other);
// otherwise, after the wall clock went back, or when the count changed, it
// is told afresh. The look costs a waking engine a few system calls per
// conversion, and a step takes several.
class SteppedBound {
public:
    using Step = long long (*)(long long dateTime, long long n);
    static constexpr int64_t REUSE_MS = 10 * 60 * 1000;

    explicit SteppedBound(Step step) : fStep(step) {}

    std::optional<int64_t> at(int64_t now, int64_t count);

private:
    struct Told {
        int64_t from;
        int64_t count;
        int64_t bound;
    };

    Step fStep;
    std::optional<Told> fTold;
};

// The bounds of the four history tables for one cycle, from the retention
// settings.
class RetentionBounds {
public:
    struct Bounds {
        std::optional<int64_t> hour;
        std::optional<int64_t> day;
        std::optional<int64_t> month;
        std::optional<int64_t> event;
    };

    Bounds at(int64_t now, const TelvaLogConfig& retention);

private:
    SteppedBound fHour{qel::DateTime::addHour};
    SteppedBound fDay{qel::DateTime::addDay};
    SteppedBound fMonth{qel::DateTime::addMonth};
    SteppedBound fEvent{qel::DateTime::addMonth};
};

}  // namespace tarvello
