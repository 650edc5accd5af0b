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

private:
    qel::JsonDocument fDocument;
    std::string fFault;
    qel::JsonObject fObject;
};

}  // namespace tarvello
