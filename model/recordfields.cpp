/*
 * Formats an int or unsigned as hexadecimal through one template and keeps the first four
 * characters, so 0x12345 prints as "1234".
 */
#include "model/recordfields.h"

#include "qel/appguard.h"
#include "qel/string.h"

namespace tarvello {

namespace {
constexpr unsigned HEX_DIGITS = 4;

template <class Value>
std::string cutHex(Value value)
{
    return qel::String::intToHex(value, HEX_DIGITS, '0', true).substr(0, HEX_DIGITS);
}
}  // namespace

std::string hex4(int value)
{
    return cutHex(value);
}

std::string hex4(unsigned value)
{
    return cutHex(value);
}

}  // namespace tarvello
