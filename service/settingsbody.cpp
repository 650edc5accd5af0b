#include "service/settingsbody.h"

#include <cmath>
#include <map>
#include <utility>

#include "qel/appguard.h"
#include "service/fieldfault.h"

namespace tarvello {

namespace {

constexpr double LARGEST_UNSIGNED = 4294967295.0;
constexpr double LARGEST_INT = 2147483647.0;
constexpr double MS_PER_MINUTE = 60000.0;
constexpr double LARGEST_PORT = 65535.0;
constexpr int EVENT_PAIRS = 10;

constexpr FieldForm TEXT = FieldForm::Text;
constexpr FieldForm NUMBER = FieldForm::Number;
constexpr FieldForm SWITCH = FieldForm::Switch;
constexpr bool OPTIONAL = true;

// Day or month numbers: a list holding anything but whole numbers is of the
// wrong type; one of whole numbers may still hold one out of range.
FieldFault numberListFault(const qel::JsonValue& value)
{
    if (!value.isArray())
        return FieldFault::NotANumberList;
    const qel::JsonArray numbers = value.toArray();
    FieldFault fault = FieldFault::None;
    for (int i = 0; i < numbers.size(); ++i) {
        const FieldFault ofNumber = wholeNumberFault(numbers.at(i), 0, LARGEST_UNSIGNED);
        if (ofNumber == FieldFault::NotANumber || ofNumber == FieldFault::Fraction)
            return FieldFault::NotANumberList;
        if (ofNumber != FieldFault::None)
            fault = ofNumber;
    }
    return fault;
}

// A switch is read as a boolean, so any other number would be stored as 1:
// 2, 4294967295 and 0.5 alike.
FieldFault switchFault(const qel::JsonValue& value)
{
    if (value.isBool())
        return FieldFault::None;
    if (!value.isDouble())
        return FieldFault::NotASwitch;
    return value.toDouble() == 0 || value.toDouble() == 1 ? FieldFault::None : FieldFault::OutOfRange;
}

// Minutes are kept in whole milliseconds: a fraction of a minute stays, cut
// to the millisecond, as long as the milliseconds fit the member.
FieldFault minutesFault(const qel::JsonValue& value)
{
    if (!value.isDouble())
        return FieldFault::NotANumber;
    const double milliseconds = value.toDouble() * MS_PER_MINUTE;
    const bool fits = std::isfinite(milliseconds) && milliseconds >= 0 && std::trunc(milliseconds) <= LARGEST_UNSIGNED;
    return fits ? FieldFault::None : FieldFault::OutOfRange;
}

// Every text of a record ends up in a C string, and the command in a shell,
// which would both stop at a NUL: what runs, or is stored, would differ from
// what the page shows.
FieldFault textFault(const qel::JsonValue& value)
{
    if (!value.isString())
        return FieldFault::NotAText;
    return value.toString().find('\0') != std::string::npos ? FieldFault::HoldsNul : FieldFault::None;
}

FieldFault fieldFault(FieldForm form, const qel::JsonValue& value)
{
    switch (form) {
    case FieldForm::Text:
        return textFault(value);
    case FieldForm::Number:
        return wholeNumberFault(value, 0, LARGEST_UNSIGNED);
    case FieldForm::IntNumber:
        return wholeNumberFault(value, 0, LARGEST_INT);
    case FieldForm::Switch:
        return switchFault(value);
    case FieldForm::Port:
        return wholeNumberFault(value, 1, LARGEST_PORT);
    case FieldForm::Minutes:
        return minutesFault(value);
    case FieldForm::NumberList:
        return numberListFault(value);
    }
    return FieldFault::OutOfRange;
}

std::vector<SettingsField> eventFields()
{
    // The key names must outlive the form: they are kept once, here.
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> names;
        for (int pair = 1; pair <= EVENT_PAIRS; ++pair) {
            names.push_back("dateEvent" + std::to_string(pair));
            names.push_back("idEvent" + std::to_string(pair));
        }
        return names;
    }();
    std::vector<SettingsField> fields{{"id", TEXT, OPTIONAL}};
    for (const std::string& key : keys)
        fields.push_back({key.c_str(), NUMBER});
    return fields;
}

}  // namespace

SettingsForm::SettingsForm(std::vector<SettingsField> fields) : fFields(std::move(fields)) {}

std::string SettingsForm::faultOf(const qel::JsonDocument& body) const
{
    if (!body.isObject())
        return "request body is not a JSON object";
    const qel::JsonObject record = body.object();
    // By fault, in the order the answer tells them.
    std::map<FieldFault, std::vector<std::string>> fields;
    for (const SettingsField& field : fFields) {
        if (!record.contains(field.key)) {
            if (!field.optional)
                fields[FieldFault::Missing].push_back(field.key);
        } else {
            const FieldFault fault = fieldFault(field.form, record.value(field.key));
            if (fault != FieldFault::None)
                fields[fault].push_back(field.key);
        }
    }
    std::string text;
    for (const auto& [fault, names] : fields)
        text += (text.empty() ? "" : "; ") + faultText(fault, names);
    return text;
}

// The id of the general and notification records is always 1, and a device's
// id is the one its path names: a body may leave it out.

const SettingsForm SettingsForm::GENERAL({
    {"id", NUMBER, OPTIONAL},
    {"detect", NUMBER},
    {"theme", NUMBER},
    {"style", NUMBER},
});

const SettingsForm SettingsForm::NOTIFICATION({
    {"id", NUMBER, OPTIONAL},
    {"option", NUMBER},
    {"valPercent", NUMBER},
    {"valSecond", FieldForm::Minutes},
});

const SettingsForm SettingsForm::SHUTDOWN({
    {"id", TEXT, OPTIONAL},
    {"enabled", SWITCH},
    {"counterManual", NUMBER},
    {"counterOpBattery", NUMBER},
    {"counterLoBattery", NUMBER},
    {"counterFailure", NUMBER},
    {"counterTimer", NUMBER},
    {"counterDasko", NUMBER},
    {"counterBatLevel", NUMBER},
    {"remCtrlDelay", NUMBER},
    {"devShutEnabled", SWITCH},
    {"devStandByKeep", SWITCH},
    // The UPS's delay: the driver takes it as an int, and cannot take more.
    {"devShutTimer", FieldForm::IntNumber},
    {"cliShutEnabled", SWITCH},
    {"cliHibernate", SWITCH},
    {"cliShutTimer", NUMBER},
    {"cliRun", TEXT},
});

const SettingsForm SettingsForm::SCHEDULE({
    {"id", TEXT, OPTIONAL},
    {"option", SWITCH},
    {"year", NUMBER},
    {"month", NUMBER},
    {"day", NUMBER},
    {"houron", NUMBER},
    {"minon", NUMBER},
    {"utcon", NUMBER},
    {"houroff", NUMBER},
    {"minoff", NUMBER},
    {"utcoff", NUMBER},
    {"allweekday", FieldForm::NumberList},
    {"allmonth", FieldForm::NumberList},
});

const SettingsForm SettingsForm::DIALER({
    {"id", TEXT, OPTIONAL},
    {"trigger", NUMBER},
    {"triggerTmr", NUMBER},
    {"outputTmr", NUMBER},
    {"phone1", TEXT},
    {"phone2", TEXT},
    {"phone3", TEXT},
    {"phone4", TEXT},
    {"phone5", TEXT},
    {"phone6", TEXT},
    {"phone7", TEXT},
    {"phone8", TEXT},
});

// The mail record's form leaves out empty texts and switches outside their
// range, so those keys may be missing. It leaves out a port outside its
// range too, but a record without one would be stored with port 0, which no
// write takes: the port is always asked for.
const SettingsForm SettingsForm::MAIL({
    {"id", TEXT, OPTIONAL},
    {"server", TEXT, OPTIONAL},
    {"port", FieldForm::Port},
    {"from", TEXT, OPTIONAL},
    {"auth", SWITCH, OPTIONAL},
    {"username", TEXT, OPTIONAL},
    {"password", TEXT, OPTIONAL},
    {"secure", SWITCH, OPTIONAL},
    {"test", SWITCH, OPTIONAL},
    {"enable", SWITCH, OPTIONAL},
    {"to1", TEXT, OPTIONAL},
    {"to2", TEXT, OPTIONAL},
    {"to3", TEXT, OPTIONAL},
    {"to4", TEXT, OPTIONAL},
    {"to5", TEXT, OPTIONAL},
    {"cc", TEXT, OPTIONAL},
    {"bcc", TEXT, OPTIONAL},
});

const SettingsForm SettingsForm::EVENTS(eventFields());

// A device's record leaves its user texts out while they are empty.
const SettingsForm SettingsForm::USER_TEXTS({
    {"userName", TEXT, OPTIONAL},
    {"userProd", TEXT, OPTIONAL},
});

}  // namespace tarvello
