#pragma once

#include <cmath>
#include <limits>
#include <type_traits>

namespace qel {

// A double truncated toward zero into an integer type. Not-a-number gives 0 and
// a value beyond the type's range gives the nearer limit, so no input reaches
// the undefined conversion of an out-of-range double.
template <class Integer>
Integer truncateSaturating(double value)
{
    static_assert(std::is_integral_v<Integer>, "an integer type");
    using Limits = std::numeric_limits<Integer>;
    if (std::isnan(value)) {
        return 0;
    }
    // Both limits convert exactly or round away from zero (2^63 and 2^64 for
    // the 64-bit maxima), so each comparison is exact at the edge.
    if (value <= static_cast<double>(Limits::min())) {
        return Limits::min();
    }
    if (value >= static_cast<double>(Limits::max())) {
        return Limits::max();
    }
    return static_cast<Integer>(value);
}

}  // namespace qel
