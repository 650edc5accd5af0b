#pragma once

#include <string>

#include "qel/json.h"
#include "service/settingsbody.h"

namespace tarvello {

// A request body read as one JSON object. A body that is none is refused with
// the mistake it holds, so that the sender knows what to mend: no bytes at
// all, the byte where the text stops being JSON, or a JSON value other than
// an object. A body that is none reads as an empty object.
class JsonBody {
public:
    explicit JsonBody(const std::string& text);

    const qel::JsonObject& object() const { return fObject; }

    // Why a settings write's body is not the whole record of `form`, as the
    // answer's error text; empty when it is.
    std::string settingsFault(const SettingsForm& form) const;

    // Why a command's body does not confirm it, as the answer's error text:
    // the body is no JSON object, or its "confirm" is missing or other than
    // the number 1 (`true` and "1" are not). `about` follows the confirm
    // texts, such as " (id=UPS0000001)". Empty when the body confirms.
    std::string confirmFault(const std::string& about) const;

    // Why a command's number `field` is not a whole JSON number from `low`
    // to `high`, as the answer's error text: a text, a boolean or null where
    // the number belongs, a number beyond the range, or a fraction, which
    // the command's integer would cut. Empty when it is one, and when the
    // field is left out: it then counts as 0.
    std::string numberFault(const char* field, double low, double high) const;

private:
    qel::JsonDocument fDocument;
    std::string fFault;
    qel::JsonObject fObject;
};

}  // namespace tarvello
