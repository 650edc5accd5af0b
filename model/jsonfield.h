#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <type_traits>

#include "qel/json.h"

// Lenient reading of record fields: a missing key reads as 0, false or the
// empty text, numbers may arrive as text. Integer fields take the number
// truncated toward zero and wrapped to their width, as a C cast of a 64-bit
// value would; NaN and numbers beyond 64 bits never reach an undefined
// conversion.
namespace tarvello::jsonfield {

inline int64_t truncate(double number)
{
    constexpr double LIMIT = 9223372036854775808.0;  // 2^63
    if (std::isnan(number)) {
        return 0;
    }
    if (number >= LIMIT) {
        return INT64_MAX;
    }
    if (number < -LIMIT) {
        return INT64_MIN;
    }
    return static_cast<int64_t>(number);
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
