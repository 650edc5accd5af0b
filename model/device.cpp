/*
 * Gives the device snapshot records their text, JSON and reset behaviour. PortInfo, DeviceVars,
 * the two bit sets and Device each pair clear() with fromJson(), and each fromJson() calls clear()
 * before reading, so no member that clear() resets keeps its earlier value across a read.
 * DeviceVars and the two bit sets are generated from the member lists in the header, so a member
 * added to a list updates its clear, text and JSON code together. Device's own text and JSON forms
 * embed the nested records' forms.
 */
#include "model/device.h"

#include <utility>
#include <vector>

#include "model/enumtext.h"
#include "model/jsonfield.h"
#include "model/textform.h"
#include "qel/appguard.h"
#include "qel/datetime.h"
#include "qel/file.h"
#include "qel/string.h"

namespace tarvello {

namespace {

// Name tables for printing and the text conversions below; each number is the matching enum value
// in the header.
constexpr EnumName PORT_TYPE_NAMES[] = {{0, "Unknown"}, {1, "RS232"}, {2, "HID"}, {3, "CDC"}};

constexpr EnumName PROTOCOL_NAMES[] = {
    {0, "Unknown"}, {1, "Pellox"}, {2, "Dorv"}, {3, "Kaviro"}, {4, "Tumb"}};

constexpr EnumName CHARGE_LEVEL_NAMES[] = {{0, "Low"}, {1, "High"}};

// Codes 11 and 12 reuse the names of 1 and 2, so the printed text does not tell the alternate
// codes apart from the ordinary ones.
constexpr EnumName LINE_SENS_NAMES[] = {{0, "Very Low"}, {1, "Low"},  {2, "Normal"}, {3, "High"},
                                        {4, "Very High"}, {11, "Low"}, {12, "Normal"}};

// Used for port path and name, which may be empty. Device fields that may be missing use
// textOrUnknown below instead.
std::string textOrEmptyMark(const std::string& text)
{
    return text.empty() ? "<empty>" : text;
}

std::string textOrUnknown(const std::string& text)
{
    return text.empty() ? "<unknown>" : text;
}

// Negative numbers, such as the -1 that Device::clear() stores in family and model, print as
// <unknown>; 0 prints as 0.
std::string numberOrUnknown(int32_t number)
{
    return number < 0 ? "<unknown>" : std::to_string(number);
}

// Four hex digits, padded with zeros, for USB vendor and product ids.
std::string hexId(int32_t id)
{
    return qel::String::intToHex(id, 4, '0', true);
}

// Values of the measurements' text form.
std::string varText(float value, unsigned decimals)
{
    return qel::String::floatToStr(value, decimals, false);
}

// The decimals column of TAV_DEVICE_VARS counts only for floats; integers ignore it, and a bool
// prints as 1 or 0.
std::string varText(int32_t value, unsigned)
{
    return std::to_string(value);
}

std::string varText(bool value, unsigned)
{
    return value ? "1" : "0";
}

}  // namespace

// Each stream operator prints through printEnum with the matching name table.
std::ostream& operator<<(std::ostream& out, PortType type)
{
    return printEnum(out, type, PORT_TYPE_NAMES);
}

std::ostream& operator<<(std::ostream& out, ProtocolType protocol)
{
    return printEnum(out, protocol, PROTOCOL_NAMES);
}

std::ostream& operator<<(std::ostream& out, ChargeBatteryLevel level)
{
    return printEnum(out, level, CHARGE_LEVEL_NAMES);
}

std::ostream& operator<<(std::ostream& out, LineSensLevel level)
{
    return printEnum(out, level, LINE_SENS_NAMES);
}

// ---- PortInfo

PortInfo::PortInfo()
{
    // PortInfo members have no initializers, so the constructor starts from clear() to give them
    // defined values.
    clear();
}

PortInfo::PortInfo(const PortInfo& other) = default;

PortInfo::PortInfo(const PortType& type, const char* path, const char* name, int vid, int pid)
{
    // clear() runs first because set() skips null or empty texts and zero ids, which would
    // otherwise leave vid and pid without a value.
    clear();
    set(type, path, name, vid, pid);
}

PortInfo::PortInfo(const PortType& type, const char* path, const qel::SerialPort::SerialConfig& config,
                   const char* name, int vid, int pid)
{
    clear();
    set(type, path, config, name, vid, pid);
}

PortInfo::~PortInfo() = default;

PortInfo& PortInfo::operator=(const PortInfo& other) = default;

// The port type is not consulted; the result depends on path alone.
std::string PortInfo::extractNameFromPath(const char* path, const PortType&) const
{
    if (path == nullptr || *path == '\0') {
        return {};
    }
    return qel::File::extractFileName(path);
}

void PortInfo::set(const PortType& type, const char* path, const char* name, int vid, int pid)
{
    this->type = type;
    // A new path also replaces name with the path's file name; a non-empty name argument below
    // then overrides that.
    if (path != nullptr && *path != '\0') {
        this->path = path;
        this->name = extractNameFromPath(path, type);
    }
    if (name != nullptr && *name != '\0') {
        this->name = name;
    }
    // Zero means "not given", so set() cannot store a real id of 0; only clear() or fromJson() can
    // reset an id to 0.
    if (vid != 0) {
        this->vid = vid;
    }
    if (pid != 0) {
        this->pid = pid;
    }
    // Every set() call resets isSoftUsb, so a soft-USB mark must be applied again after each call.
    isSoftUsb = false;
}

void PortInfo::set(const PortType& type, const char* path, const qel::SerialPort::SerialConfig& config,
                   const char* name, int vid, int pid)
{
    set(type, path, name, vid, pid);
    // Unlike the texts and ids, the serial config is always overwritten, whatever values it holds.
    this->config = config;
    isSoftUsb = false;
}

void PortInfo::clear()
{
    type = PortType::Unknown;
    path.clear();
    name.clear();
    vid = 0;
    pid = 0;
    config.clear();
    isSoftUsb = false;
}

TAV_ENUM_TEXT_OPERATIONS(PortInfo, type, PORT_TYPE_NAMES)

std::string PortInfo::toString() const
{
    std::string text = "port=" + typeAsStr();
    // The (S) mark is printed only for HID ports; on any other type isSoftUsb does not show in the
    // text.
    if (type == PortType::HID && isSoftUsb) {
        text += "(S)";
    }
    text += ", path=" + textOrEmptyMark(path) + ", name=" + textOrEmptyMark(name);
    // Ids are printed only when both are positive and the port is not RS232.
    if (vid > 0 && pid > 0 && type != PortType::RS232) {
        text += ", vid=" + hexId(vid) + ", pid=" + hexId(pid);
    }
    // HID ports print no serial settings; RS232, CDC and Unknown ports all print their config.
    if (type != PortType::HID) {
        text += ", config: {" + config.toStr() + "}";
    }
    return text;
}

PortInfo& PortInfo::fromJson(const qel::JsonObject& json)
{
    using jsonfield::read;
    clear();
    name = read<std::string>(json, "name");
    vid = read<int32_t>(json, "vid");
    pid = read<int32_t>(json, "pid");
    isSoftUsb = read<bool>(json, "isSoftUsb");
    path = read<std::string>(json, "path");
    typeFromStr(read<std::string>(json, "type"));
    // The serial settings sit in a nested "config" object, the same shape that toJson() writes.
    const qel::JsonObject serial = json.value("config").toObject();
    config.baudrate(read<int64_t>(serial, "baudrate"));
    config.databits(read<int32_t>(serial, "databits"));
    config.stopbits(read<int32_t>(serial, "stopbits"));
    config.parity(read<int32_t>(serial, "parity"));
    config.timeout(read<int64_t>(serial, "timeout"));
    return *this;
}

// Writes every field, including empty texts and zero ids, unlike Device::toJson(), which leaves
// empty texts out.
qel::JsonObject PortInfo::toJson() const
{
    qel::JsonObject serial;
    serial.setValue("baudrate", qel::JsonValue(config.baudrate()));
    serial.setValue("databits", qel::JsonValue(config.databits()));
    serial.setValue("stopbits", qel::JsonValue(config.stopbits()));
    serial.setValue("parity", qel::JsonValue(config.parity()));
    serial.setValue("timeout", qel::JsonValue(config.timeout()));

    qel::JsonObject json;
    json.setValue("name", qel::JsonValue(name));
    json.setValue("vid", qel::JsonValue(vid));
    json.setValue("pid", qel::JsonValue(pid));
    json.setValue("isSoftUsb", qel::JsonValue(isSoftUsb));
    json.setValue("path", qel::JsonValue(path));
    json.setValue("type", qel::JsonValue(typeAsStr()));
    json.setValue("config", qel::JsonValue(serial));
    return json;
}

// ---- DeviceVars

TAV_RECORD_COPYABLE(DeviceVars)

void DeviceVars::clear()
{
// Each member gets the default column of TAV_DEVICE_VARS; for example, lineSense becomes 12 and
// the three timers become -1.
#define TAV_CLEAR_VAR(type, member, value, decimals) member = value;
    TAV_DEVICE_VARS(TAV_CLEAR_VAR)
#undef TAV_CLEAR_VAR
}

std::string DeviceVars::toString() const
{
    // Items follow TAV_DEVICE_VARS order, so positions 8 and 9 hold icBattery and lineSense. Any
    // member added or moved ahead of them shifts the swap below onto other items.
    std::vector<std::string> items;
// The member name and "=" join as one literal at compile time, for example "vInput=" followed by
// varText(vInput, 1).
#define TAV_VAR_TEXT(type, member, value, decimals) items.push_back(#member "=" + varText(member, decimals));
    TAV_DEVICE_VARS(TAV_VAR_TEXT)
#undef TAV_VAR_TEXT
    // The published text lists lineSense before icBattery.
    std::swap(items[8], items[9]);
    // Items are joined by a bare comma, with no space after it.
    return joinItems(items, ",");
}

DeviceVars& DeviceVars::fromJson(const qel::JsonObject& json)
{
    clear();
// Each JSON key is the member name, read with the type column, so renaming a member changes its
// key.
#define TAV_READ_VAR(type, member, value, decimals) member = jsonfield::read<type>(json, #member);
    TAV_DEVICE_VARS(TAV_READ_VAR)
#undef TAV_READ_VAR
    return *this;
}

qel::JsonObject DeviceVars::toJson() const
{
    qel::JsonObject json;
// Every variable is written, defaults included, so the object always holds all keys of
// TAV_DEVICE_VARS.
#define TAV_WRITE_VAR(type, member, value, decimals) json.setValue(#member, qel::JsonValue(member));
    TAV_DEVICE_VARS(TAV_WRITE_VAR)
#undef TAV_WRITE_VAR
    return json;
}

// ---- DeviceFlags and DeviceFailFlags

// Both bit sets share one implementation over their member lists: the text
// form "name=0|1" joined by ",", JSON with one key per set bit.
#define TAV_BIT_CLEAR(member) member = false;
#define TAV_BIT_TEXT(member) items.push_back(#member "=" + std::string(member ? "1" : "0"));
#define TAV_BIT_READ(member) member = jsonfield::read<bool>(json, #member);
// Cleared bits are left out of the JSON, and set bits are written as the number 1 rather than as
// true.
#define TAV_BIT_WRITE(member)                      \
    if (member) {                                  \
        json.setValue(#member, qel::JsonValue(1)); \
    }

// Expands to the four record operations for one class over its bit list, with clear() called
// before reading.
#define TAV_DEFINE_BIT_SET(Class, BITS)                         \
    TAV_RECORD_COPYABLE(Class)                                  \
    void Class::clear()                                         \
    {                                                           \
        BITS(TAV_BIT_CLEAR)                                     \
    }                                                           \
    std::string Class::toString() const                         \
    {                                                           \
        std::vector<std::string> items;                         \
        BITS(TAV_BIT_TEXT)                                      \
        return joinItems(items, ",");                           \
    }                                                           \
    Class& Class::fromJson(const qel::JsonObject& json)         \
    {                                                           \
        clear();                                                \
        BITS(TAV_BIT_READ)                                      \
        return *this;                                           \
    }                                                           \
    qel::JsonObject Class::toJson() const                       \
    {                                                           \
        qel::JsonObject json;                                   \
        BITS(TAV_BIT_WRITE)                                     \
        return json;                                            \
    }

TAV_DEFINE_BIT_SET(DeviceFlags, TAV_DEVICE_FLAGS)
TAV_DEFINE_BIT_SET(DeviceFailFlags, TAV_DEVICE_FAIL_FLAGS)

// ---- Device

Device::Device()
{
    clear();
}

Device::Device(const Device& other)
{
    // Copying goes through operator=, so a copy also leaves out linkLost and the two counters,
    // which keep their initial values false, 0 and 0.
    operator=(other);
}

Device::~Device() = default;

Device& Device::operator=(const Device& other)
{
    // Members are copied one by one, so a member added to Device must also be added here, or every
    // copy loses it.
    vars = other.vars;
    flags = other.flags;
    fail = other.fail;
    id = other.id;
    family = other.family;
    model = other.model;
    version = other.version;
    idPc = other.idPc;
    last = other.last;
    port = other.port;
    protocol = other.protocol;
    name = other.name;
    userName = other.userName;
    userProd = other.userProd;
    return *this;
}

void Device::clear()
{
    vars.clear();
    flags.clear();
    fail.clear();
    id.clear();
    // -1 marks an unknown family or model, and the text form prints it as <unknown>.
    family = -1;
    model = -1;
    version.clear();
    idPc.clear();
    // 0 means never read: the text form then omits last, and toJson() writes no "last" key.
    last = 0;
    port.clear();
    protocol = ProtocolType::Unknown;
    name.clear();
    userName.clear();
    userProd.clear();
}

TAV_ENUM_TEXT_OPERATIONS(Device, protocol, PROTOCOL_NAMES)

std::string Device::toString() const
{
    // The id always comes first, as <unknown> when empty. The three name fields below appear only
    // when they are not empty.
    std::vector<std::string> items{"id=" + textOrUnknown(id)};
    const auto addIfSet = [&items](const char* key, const std::string& text) {
        if (!text.empty()) {
            items.push_back(key + text);
        }
    };
    addIfSet("name=", name);
    addIfSet("userName=", userName);
    addIfSet("userProd=", userProd);
    items.push_back("family=" + numberOrUnknown(family));
    items.push_back("model=" + numberOrUnknown(model));
    items.push_back("version=" + textOrUnknown(version));
    items.push_back("protocol=" + protocolAsStr());
    items.push_back("port: {" + port.toStr() + "}");
    items.push_back("vars: {" + vars.toStr() + "}");
    items.push_back("flags: {" + flags.toStr() + "}");
    items.push_back("fail: {" + fail.toStr() + "}");
    items.push_back("idPc=" + textOrUnknown(idPc));
    if (last > 0) {
        items.push_back("last=" + qel::DateTime::dateTimeToStr(last, qel::DateTime::DEFAULT_FORMAT, 0));
    }
    // Each item goes on its own line, joined by ", \n", with a line feed before the first item and
    // after the last.
    return "\n" + joinItems(items, ", \n") + "\n";
}

Device& Device::fromJson(const qel::JsonObject& json)
{
    using jsonfield::read;
    clear();
    id = read<std::string>(json, "id");
    family = read<int32_t>(json, "family");
    model = read<int32_t>(json, "model");
    version = read<std::string>(json, "version");
    idPc = read<std::string>(json, "idPc");
    // last goes through the JSON date-time conversion rather than read<>, pairing with
    // fromDateTime() in toJson().
    last = json.value("last").toDateTime();
    name = read<std::string>(json, "name");
    userName = read<std::string>(json, "userName");
    userProd = read<std::string>(json, "userProd");
    protocolFromStr(read<std::string>(json, "protocol"));
    port.fromJson(json.value("port").toObject());
    vars.fromJson(json.value("vars").toObject());
    // The keys differ from the member names: flags is read from "status" and fail from "failures",
    // matching toJson().
    flags.fromJson(json.value("status").toObject());
    fail.fromJson(json.value("failures").toObject());
    return *this;
}

qel::JsonObject Device::toJson() const
{
    qel::JsonObject json;
    // A record without an id yields an empty object, whatever its other members hold.
    if (id.empty()) {
        return json;
    }
    const auto setText = [&json](const char* key, const std::string& text) {
        if (!text.empty()) {
            json.setValue(key, qel::JsonValue(text));
        }
    };
    json.setValue("id", qel::JsonValue(id));
    // family, model and idPc are always written, even when they are -1 or empty, unlike the texts
    // written through setText.
    json.setValue("family", qel::JsonValue(family));
    json.setValue("model", qel::JsonValue(model));
    setText("version", version);
    json.setValue("idPc", qel::JsonValue(idPc));
    if (last != 0) {
        qel::JsonValue lastRead;
        lastRead.fromDateTime(last, 0);
        json.setValue("last", lastRead);
    }
    setText("name", name);
    setText("userName", userName);
    setText("userProd", userProd);
    // An Unknown protocol is left out, and so is the port when its type is Unknown.
    if (protocol != ProtocolType::Unknown) {
        json.setValue("protocol", qel::JsonValue(protocolAsStr()));
    }
    if (port.type != PortType::Unknown) {
        json.setValue("port", qel::JsonValue(port.toJson()));
    }
    // Measurements are written only while flags.connected is set; otherwise the object has no
    // "vars" key.
    if (flags.connected) {
        json.setValue("vars", qel::JsonValue(vars.toJson()));
    }
    // Status and failures are always written, as empty objects when no bit is set.
    json.setValue("status", qel::JsonValue(flags.toJson()));
    json.setValue("failures", qel::JsonValue(fail.toJson()));
    return json;
}

}  // namespace tarvello
