/*
 * Maps enumeration values to and from the names in a caller's EnumName table by linear scan, where
 * the first matching entry wins. enumText runs printEnum into a string stream, so both text forms
 * agree.
 */
#include "model/enumtext.h"

#include <sstream>

#include "qel/appguard.h"
#include "qel/string.h"

namespace tarvello {

std::ostream& printEnum(std::ostream& out, int32_t value, const EnumName* names, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        if (names[i].value == value) {
            return out << names[i].text;
        }
    }
    return out << value;
}

std::string enumText(int32_t value, const EnumName* names, size_t count)
{
    std::ostringstream text;
    printEnum(text, value, names, count);
    return text.str();
}

int32_t parseEnum(const std::string& text, const EnumName* names, size_t count)
{
    const std::string lower = qel::String::toLower(text);
    for (size_t i = 0; i < count; ++i) {
        // Both sides are lower-cased on every comparison, so "Sample" and "SAMPLE" match the same
        // entry.
        if (qel::String::toLower(names[i].text) == lower) {
            return names[i].value;
        }
    }
    return 0;
}

}  // namespace tarvello
