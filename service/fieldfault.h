#pragma once

#include <string>
#include <vector>

#include "qel/json.h"

namespace tarvello {

// What is wrong with one field of a request body, in the order a refusal
// tells them. A value of the wrong JSON type is told as such, apart from one
// of the right type that the field cannot hold, so that a sender who wrote
// "5" for 5 is not sent looking for a range.
enum class FieldFault {
    None,
    Missing,
    NotANumber,
    NotAText,
    NotASwitch,       // neither a boolean nor a number
    NotANumberList,   // not an array of whole numbers
    Fraction,         // a number with a fraction where the field keeps whole ones
    OutOfRange,
    HoldsNul,
};

// How `value` falls short of a whole number from `low` to `high`: not a JSON
// number, outside the range, or a fraction. A whole number is kept by the
// field as it is; a fraction would be cut toward zero, so that half a minute
// of countdown would become none.
FieldFault wholeNumberFault(const qel::JsonValue& value, double low, double high);

// The answer's words for `names`, the fields that share `fault`, such as
// "counterOpBattery is not a whole number" or "phone1, phone2 are not texts".
std::string faultText(FieldFault fault, const std::vector<std::string>& names);

}  // namespace tarvello
