#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

namespace tarvello {

// One named value of an enumeration's fixed text form.
struct EnumName {
    int32_t value;
    const char* text;
};

// Writes the name of value, or the value as a signed number when the table
// does not name it: stored values may lie outside the named ones.
std::ostream& printEnum(std::ostream& out, int32_t value, const EnumName* names, size_t count);
std::string enumText(int32_t value, const EnumName* names, size_t count);

// The value whose name equals text when both are lower-cased, compared whole;
// any other text gives 0.
int32_t parseEnum(const std::string& text, const EnumName* names, size_t count);

// The same over an enumeration and its whole table.
template <typename Enum, size_t N>
std::ostream& printEnum(std::ostream& out, Enum value, const EnumName (&names)[N])
{
    return printEnum(out, static_cast<int32_t>(value), names, N);
}

template <typename Enum, size_t N>
std::string enumText(Enum value, const EnumName (&names)[N])
{
    return enumText(static_cast<int32_t>(value), names, N);
}

template <typename Enum, size_t N>
Enum parseEnum(const std::string& text, const EnumName (&names)[N])
{
    return static_cast<Enum>(parseEnum(text, names, N));
}

}  // namespace tarvello
