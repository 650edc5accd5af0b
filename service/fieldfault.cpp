/*
 * Checks a JSON value against a whole-number range and builds the refusal text for a fault shared
 * by several fields. wordsOf gives each FieldFault a singular and a plural phrase, and faultText
 * puts that phrase after the names joined by commas.
 */
#include "service/fieldfault.h"

#include <cmath>

#include "qel/appguard.h"

namespace tarvello {

namespace {

struct Words {
    const char* one;
    const char* several;
};

Words wordsOf(FieldFault fault)
{
    switch (fault) {
    // None has no words, so faultText then returns the names followed by a single trailing space.
    case FieldFault::None:
        break;
    case FieldFault::Missing:
        return {"field not in request", "fields not in request"};
    case FieldFault::NotANumber:
        return {"is not a number", "are not numbers"};
    case FieldFault::NotAText:
        return {"is not a text", "are not texts"};
    case FieldFault::NotASwitch:
        return {"is not a boolean or a number", "are not booleans or numbers"};
    case FieldFault::NotANumberList:
        return {"is not a list of whole numbers", "are not lists of whole numbers"};
    case FieldFault::Fraction:
        return {"is not a whole number", "are not whole numbers"};
    case FieldFault::OutOfRange:
        return {"out of range", "out of range"};
    case FieldFault::HoldsNul:
        return {"holds a NUL character", "hold a NUL character"};
    }
    return {"", ""};
}

}  // namespace

FieldFault wholeNumberFault(const qel::JsonValue& value, double low, double high)
{
    if (!value.isDouble())
        return FieldFault::NotANumber;
    const double number = value.toDouble();
    // The checks run in order: type, then range, then fraction. NaN and infinities count as out of
    // range, so 2.5 in 0..10 is a Fraction while 12.5 is OutOfRange.
    if (!std::isfinite(number) || number < low || number > high)
        return FieldFault::OutOfRange;
    if (std::trunc(number) != number)
        return FieldFault::Fraction;
    return FieldFault::None;
}

std::string faultText(FieldFault fault, const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : ", ") + name;
    const Words words = wordsOf(fault);
    // For {"phone1", "phone2"} with NotAText this gives "phone1, phone2 are not texts". An empty
    // list also takes the plural words.
    return text + " " + (names.size() == 1 ? words.one : words.several);
}

}  // namespace tarvello
