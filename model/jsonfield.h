#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

#include "qel/json.h"
#include "qel/numeric.h"

// Lenient reading of record fields: a missing key reads as 0, false or the
// empty text, numbers may arrive as text. Integer fields take the number
// truncated toward zero and cut to their width, keeping the low bits as a cast
// of the 64-bit value would.
namespace tarvello::jsonfield {

// A number as an integer field of type T takes it: truncated toward zero to a
// signed 64-bit integer, saturating (NaN gives 0), of which the field keeps
// its low bits. So -1 gives 4294967295 in 32 unsigned bits, and every number
// from 2^63 up reads as the 64-bit maximum cut to the field.
template <typename T>
T integerField(double number)
{
    static_assert(std::is_integral_v<T>, "an integer field");
    return static_cast<T>(qel::truncateSaturating<int64_t>(number));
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
        return static_cast<T>(integerField<std::underlying_type_t<T>>(value.toDouble()));
    } else {
        return integerField<T>(value.toDouble());
    }
}

// A 0-or-1 switch kept in an unsigned member: the boolean conversion as 1 or 0.
inline uint32_t readSwitch(const qel::JsonObject& json, const char* key)
{
    return json.value(key).toBool() ? 1U : 0U;
}

}  // namespace tarvello::jsonfield
