#include "service/settingsbody.h"

#include <cmath>
#include <utility>

#include "qel/appguard.h"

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

// What an unsigned 32-bit member keeps of a number: its value cut toward
// zero, so 2.9 is 2, while -1 or 4294967296 would wrap and NaN is nothing.
bool fitsUnsigned(double number)
{
    return std::isfinite(number) && number >= 0 && std::trunc(number) <= LARGEST_UNSIGNED;
}

bool isNumber(const qel::JsonValue& value)
{
    return value.isDouble() && fitsUnsigned(value.toDouble());
}

bool isNumberList(const qel::JsonValue& value)
{
    if (!value.isArray())
        return false;
    const qel::JsonArray numbers = value.toArray();
    for (int i = 0; i < numbers.size(); ++i) {
        if (!isNumber(numbers.at(i)))
            return false;
    }
    return true;
}

// A switch is read as a boolean, so any other number would be stored as 1:
// 2, 4294967295 and 0.5 alike.
bool isSwitch(const qel::JsonValue& value)
{
    return value.isBool() || (value.isDouble() && (value.toDouble() == 0 || value.toDouble() == 1));
}

bool isPort(const qel::JsonValue& value)
{
    return isNumber(value) && std::trunc(value.toDouble()) >= 1 && std::trunc(value.toDouble()) <= LARGEST_PORT;
}

bool takes(FieldForm form, const qel::JsonValue& value)
{
    switch (form) {
    case FieldForm::Text:
        return value.isString();
    case FieldForm::Number:
        return isNumber(value);
    case FieldForm::IntNumber:
        return isNumber(value) && std::trunc(value.toDouble()) <= LARGEST_INT;
    case FieldForm::Switch:
        return isSwitch(value);
    case FieldForm::Port:
        return isPort(value);
    case FieldForm::Minutes:
        return value.isDouble() && fitsUnsigned(value.toDouble() * MS_PER_MINUTE);
    case FieldForm::NumberList:
        return isNumberList(value);
    }
    return false;
}

// Every text of a record ends up in a C string, and the command in a shell,
// which would both stop at a NUL: what runs, or is stored, would differ from
// what the page shows.
bool holdsNul(FieldForm form, const qel::JsonValue& value)
{
    return form == FieldForm::Text && value.isString() && value.toString().find('\0') != std::string::npos;
}

std::string joined(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text;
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
    std::vector<std::string> missing;
    std::vector<std::string> wrong;
    std::vector<std::string> withNul;
    for (const SettingsField& field : fFields) {
        if (!record.contains(field.key)) {
            if (!field.optional)
                missing.push_back(field.key);
        } else if (holdsNul(field.form, record.value(field.key))) {
            withNul.push_back(field.key);
        } else if (!takes(field.form, record.value(field.key))) {
            wrong.push_back(field.key);
        }
    }
    std::string fault;
    if (!missing.empty())
        fault = joined(missing) + (missing.size() == 1 ? " field" : " fields") + " not in request";
    if (!wrong.empty())
        fault += (fault.empty() ? "" : "; ") + joined(wrong) + " out of range";
    if (!withNul.empty())
        fault += (fault.empty() ? "" : "; ") + joined(withNul) + (withNul.size() == 1 ? " holds" : " hold") +
                 " a NUL character";
    return fault;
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
