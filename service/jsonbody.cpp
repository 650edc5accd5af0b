/*
 * Parses a request body once in the constructor and keeps the document, its object and the first
 * fault found. settingsFault and confirmFault give that fault ahead of their own checks.
 * numberFault looks only at the object.
 */
#include "service/jsonbody.h"

#include "qel/appguard.h"
#include "service/fieldfault.h"

namespace tarvello {

namespace {

// Why `text` is no JSON object, with `document` parsed from it; empty when
// it is one.
std::string faultOfText(const std::string& text, qel::JsonDocument& document)
{
    // An empty body is checked before parsing so that it gets its own message rather than a parse
    // error.
    if (text.empty())
        return "request body is empty";
    const qel::JsonParseError error = document.parse(text.data(), text.size());
    if (error.failed())
        return "request body is not JSON: " + error.reason + " at offset " + std::to_string(error.offset);
    if (!document.isObject())
        return "request body is not a JSON object";
    return std::string();
}

}  // namespace

JsonBody::JsonBody(const std::string& text)
{
    fFault = faultOfText(text, fDocument);
    // The object is taken even when a fault was found.
    fObject = fDocument.object();
}

std::string JsonBody::settingsFault(const SettingsForm& form) const
{
    return fFault.empty() ? form.faultOf(fDocument) : fFault;
}

std::string JsonBody::confirmFault(const std::string& about) const
{
    if (!fFault.empty())
        return fFault;
    if (!fObject.contains("confirm"))
        return "confirm field not in request" + about;
    // A value that is present but differs from the number 1 gets a message separate from a missing
    // one.
    if (fObject.value("confirm") != qel::JsonValue(1))
        return "confirm must be the number 1" + about;
    return std::string();
}

std::string JsonBody::numberFault(const char* field, double low, double high) const
{
    const qel::JsonValue value = fObject.value(field);
    // A left-out field passes here, so callers must not rely on this check for required fields.
    if (value.isUndefined())
        return std::string();
    const FieldFault fault = wholeNumberFault(value, low, high);
    return fault == FieldFault::None ? std::string() : faultText(fault, {field});
}

}  // namespace tarvello
