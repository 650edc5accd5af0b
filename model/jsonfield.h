#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <type_traits>

#include "qel/json.h"

// Lenient reading of record fields: a missing key reads as 0, false or the
// empty text, numbers may arrive as text. Integer fields take the number
// truncated toward zero and cut to their width, keeping the low bits as a cast
// of the 64-bit value would.
namespace tarvello::jsonfield {

// The number truncated toward zero as 64 bits, two's complement. NaN gives 0
// and numbers beyond 64 bits saturate, so no input reaches an undefined
// conversion.
inline int64_t truncate(double number)
{
    constexpr double TWO_TO_63 = 9223372036854775808.0;
    if (std::isnan(number)) {
        return 0;
    }
    if (number <= -TWO_TO_63) {
        return INT64_MIN;
    }
    if (number < 0) {
        return static_cast<int64_t>(number);
    }
    if (number < 2 * TWO_TO_63) {
        return static_cast<int64_t>(static_cast<uint64_t>(number));
    }
    return -1;  // all 64 bits set
}

template <typename T>
T read(const qel::JsonObject& json, const char* key)
{
    const qel::JsonValue value = json.value(key);
    if constexpr (std::is_same_v<T, bool>) {
        return value.toBool();
    } else if constexpr (std::is_same_v<T, std::string>) {
        return value.toStr();
    } else if constexpr (std::is_floating_point_v<T>) {
        return static_cast<T>(value.toDouble());
    } else if constexpr (std::is_enum_v<T>) {
        return static_cast<T>(static_cast<std::underlying_type_t<T>>(truncate(value.toDouble())));
    } else {
        static_assert(std::is_integral_v<T>, "unsupported field type");
        return static_cast<T>(truncate(value.toDouble()));
    }
}

// A 0-or-1 switch kept in an unsigned member: the boolean conversion as 1 or 0.
inline uint32_t readSwitch(const qel::JsonObject& json, const char* key)
{
    return json.value(key).toBool() ? 1U : 0U;
}

}  // namespace tarvello::jsonfield
