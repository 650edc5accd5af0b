/*
 * Gives the model catalogue records their text, reset and JSON forms. DeviceConfig's text nests
 * each member's toStr(), with the range list and the five maps rendered by elementsText. Only
 * family, model, name and the capability flags take part in JSON. The capability operations come
 * from the TARVELLO_CAPABILITIES lists. A flag added to one of the two split lists appears in
 * clear(), fromJson(), toJson() and the text form at once. A flag added directly to
 * TARVELLO_CAPABILITIES would be missing from the text.
 */
#include "model/deviceconfig.h"

#include "model/jsonfield.h"
#include "model/recordfields.h"
#include "qel/appguard.h"

namespace tarvello {

TAV_RECORD_COPYABLE(DeviceRange)

std::string DeviceRange::toString() const
{
    return "Start = " + hex4(start) + ", Size = " + std::to_string(size);
}

void DeviceRange::set(unsigned start, unsigned size)
{
    this->start = start;
    this->size = size;
}

void DeviceRange::clear()
{
    set(0, 0);
}

TAV_RECORD_COPYABLE(DeviceCapabilities)

std::string DeviceCapabilities::toString() const
{
    std::string text;
#define TARVELLO_CAPABILITY_TEXT(flag) \
    text += (text.empty() ? "" : ", ") + std::string(#flag " = ") + flagText(flag);
    TARVELLO_CAPABILITIES_BELOW_LINE_SENS(TARVELLO_CAPABILITY_TEXT)
    TARVELLO_CAPABILITIES_ABOVE_LINE_SENS(TARVELLO_CAPABILITY_TEXT)
    TARVELLO_CAPABILITY_TEXT(hasSetLineSens)
#undef TARVELLO_CAPABILITY_TEXT
    return text;
}

void DeviceCapabilities::clear()
{
#define TARVELLO_CAPABILITY_CLEAR(flag) flag = false;
    TARVELLO_CAPABILITIES(TARVELLO_CAPABILITY_CLEAR)
#undef TARVELLO_CAPABILITY_CLEAR
}

DeviceCapabilities& DeviceCapabilities::fromJson(const qel::JsonObject& json)
{
    clear();
// Each JSON key is the flag's own name.
#define TARVELLO_CAPABILITY_READ(flag) flag = jsonfield::read<bool>(json, #flag);
    TARVELLO_CAPABILITIES(TARVELLO_CAPABILITY_READ)
#undef TARVELLO_CAPABILITY_READ
    return *this;
}

qel::JsonObject DeviceCapabilities::toJson() const
{
    qel::JsonObject json;
// Only set flags are written, each as the number 1, so an all-clear set gives an empty object.
#define TARVELLO_CAPABILITY_WRITE(flag) \
    if (flag) {                         \
        json.setValue(#flag, qel::JsonValue(1)); \
    }
    TARVELLO_CAPABILITIES(TARVELLO_CAPABILITY_WRITE)
#undef TARVELLO_CAPABILITY_WRITE
    return json;
}

namespace {
// The form shared by pairs and aliases: "\"name\" = \"value\"".
std::string namedText(const std::string& name, const std::string& value)
{
    return "\"" + name + "\" = \"" + value + "\"";
}

// Lets both set() overloads of pairs and aliases accept a null text as the empty text.
const char* orEmpty(const char* text)
{
    return text ? text : "";
}
}  // namespace

TAV_RECORD_COPYABLE(DevicePair)

std::string DevicePair::toString() const
{
    return namedText(name, value);
}

void DevicePair::clear()
{
    set("", "");
}

void DevicePair::set(const char* name, const char* value)
{
    this->name = orEmpty(name);
    this->value = orEmpty(value);
}

void DevicePair::set(const std::string& name, const std::string& value)
{
    set(name.c_str(), value.c_str());
}

TAV_RECORD_COPYABLE(DeviceAlias)

std::string DeviceAlias::toString() const
{
    std::string text = namedText(name, hex4(value));
    // A negative bit, such as WHOLE_REGISTER, leaves out the bit part; for value 0x10 and bit 3
    // the text ends with ", bit = 3".
    if (bit >= 0) {
        text += ", bit = " + std::to_string(bit);
    }
    return text;
}

void DeviceAlias::clear()
{
    set("", 0, WHOLE_REGISTER);
}

void DeviceAlias::set(const char* name, unsigned value, int bit)
{
    this->name = orEmpty(name);
    this->value = value;
    this->bit = bit;
}

void DeviceAlias::set(const std::string& name, unsigned value, int bit)
{
    set(name.c_str(), value, bit);
}

namespace {
// The record behind an element of a list or of a map (whose keys are not printed).
const qel::Object& recordOf(const qel::Object& element)
{
    // List elements are printed as they are; map entries go through the overload below, which
    // prints only the value and drops the key.
    return element;
}

template <class Record>
const qel::Object& recordOf(const std::pair<const std::string, Record>& entry)
{
    return entry.second;
}

// "{a},{b}": each element's text in braces, separated by single commas.
template <class Elements>
std::string elementsText(const Elements& elements)
{
    std::string text;
    for (const auto& element : elements) {
        // Two elements give "{a},{b}", and an empty container gives the empty text, so the
        // brackets in DeviceConfig::toString() then stay empty.
        text += (text.empty() ? "{" : ",{") + recordOf(element).toStr() + "}";
    }
    return text;
}
}  // namespace

TAV_RECORD_COPYABLE(DeviceConfig)

std::string DeviceConfig::toString() const
{
    return "\nFamily = " + std::to_string(family) +
           "\nModel  = " + std::to_string(model) +
           "\nName   = " + name +
           "\nCaps   : {" + caps.toStr() + "}" +
           "\nRanges : [" + elementsText(ranges) + "]" +
           "\nAliases: [" + elementsText(aliases) + "]" +
           "\nConsts : [" + elementsText(consts) + "]" +
           "\nVars   : [" + elementsText(vars) + "]" +
           "\nFlags  : [" + elementsText(flags) + "]" +
           "\nActions: [" + elementsText(actions) + "]\n";
}

void DeviceConfig::clear()
{
    family = UNKNOWN;
    model = UNKNOWN;
    // fromJson() reads family, model and name right after clear(), so the AUTO name and UNKNOWN
    // ids are replaced by what the JSON gives.
    name = "AUTO";
    caps.clear();
    ranges.clear();
    aliases.clear();
    consts.clear();
    vars.clear();
    flags.clear();
    actions.clear();
}

DeviceConfig& DeviceConfig::fromJson(const qel::JsonObject& json)
{
    using jsonfield::read;
    clear();
    family = read<int32_t>(json, "family");
    model = read<int32_t>(json, "model");
    name = read<std::string>(json, "name");
    caps.fromJson(json.value("caps").toObject());
    return *this;
}

qel::JsonObject DeviceConfig::toJson() const
{
    qel::JsonObject json;
    // A config still at UNKNOWN is written without family or model; read back, these come out as 0
    // rather than -1.
    if (family >= 0) {
        json.setValue("family", qel::JsonValue(family));
    }
    if (model >= 0) {
        json.setValue("model", qel::JsonValue(model));
    }
    if (!name.empty()) {
        json.setValue("name", qel::JsonValue(name));
    }
    json.setValue("caps", qel::JsonValue(caps.toJson()));
    return json;
}

}  // namespace tarvello
