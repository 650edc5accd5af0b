#include "model/deviceconfig.h"

#include "model/recordfields.h"
#include "qel/appguard.h"

namespace tarvello {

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

DeviceCapabilities& DeviceCapabilities::fromJson(const qel::JsonObject& object)
{
    clear();
#define TARVELLO_CAPABILITY_READ(flag) flag = object.value(#flag).toBool();
    TARVELLO_CAPABILITIES(TARVELLO_CAPABILITY_READ)
#undef TARVELLO_CAPABILITY_READ
    return *this;
}

qel::JsonObject DeviceCapabilities::toJson() const
{
    qel::JsonObject object;
#define TARVELLO_CAPABILITY_WRITE(flag) \
    if (flag) {                         \
        object.setValue(#flag, qel::JsonValue(1)); \
    }
    TARVELLO_CAPABILITIES(TARVELLO_CAPABILITY_WRITE)
#undef TARVELLO_CAPABILITY_WRITE
    return object;
}

namespace {
// The form shared by pairs and aliases: "\"name\" = \"value\"".
std::string namedText(const std::string& name, const std::string& value)
{
    return "\"" + name + "\" = \"" + value + "\"";
}

const char* orEmpty(const char* text)
{
    return text ? text : "";
}
}  // namespace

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

std::string DeviceAlias::toString() const
{
    std::string text = namedText(name, hex4(value));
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
        text += (text.empty() ? "{" : ",{") + recordOf(element).toStr() + "}";
    }
    return text;
}
}  // namespace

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
    name = "AUTO";
    caps.clear();
    ranges.clear();
    aliases.clear();
    consts.clear();
    vars.clear();
    flags.clear();
    actions.clear();
}

DeviceConfig& DeviceConfig::fromJson(const qel::JsonObject& object)
{
    clear();
    family = readInteger<int>(object, "family");
    model = readInteger<int>(object, "model");
    name = object.value("name").toStr();
    caps.fromJson(object.value("caps").toObject());
    return *this;
}

qel::JsonObject DeviceConfig::toJson() const
{
    qel::JsonObject object;
    if (family >= 0) {
        object.setValue("family", qel::JsonValue(family));
    }
    if (model >= 0) {
        object.setValue("model", qel::JsonValue(model));
    }
    if (!name.empty()) {
        object.setValue("name", qel::JsonValue(name));
    }
    object.setValue("caps", qel::JsonValue(caps.toJson()));
    return object;
}

}  // namespace tarvello
