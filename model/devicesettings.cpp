/*
 * Gives the five per-device records their defaults, their text forms and their JSON forms. Every
 * fromJson calls clear() first, so a missing key leaves the default clear() set, not the record's
 * previous value, and the jsonfield readers turn missing keys into 0, false or empty text. Numeric
 * fields handled the same way in both directions are listed once in NumberField tables of member
 * pointers. readNumbers and writeNumbers walk those tables, so reading and writing use the same
 * keys. Phone numbers and event pairs are expanded from the header's X-macros, one statement per
 * member.
 */
#include "model/devicesettings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QString>

#include "model/jsonfield.h"
#include "model/textform.h"
#include "qel/appguard.h"
#include "qel/exception.h"

namespace tarvello {

using jsonfield::read;
using jsonfield::readSwitch;

namespace {

// The product's own sender address, used until the user sets one.
const char* const DEFAULT_MAIL_FROM = "no-reply@tarvello.local";
// The stored form of a mail setting has this many recipient slots.
constexpr size_t MAIL_RECIPIENTS = 5;
// Items of the multi-line text forms end with a comma, a blank and a line break.
const char* const LINE_BREAK = ", \n";

std::string number(uint32_t value)
{
    return std::to_string(value);
}

// 0-or-1 values are printed as signed numbers.
std::string signedNumber(uint32_t value)
{
    // Going through int32_t makes any value above 2^31 - 1 print negative: 4294967295 prints as
    // -1.
    return std::to_string(static_cast<int32_t>(value));
}

void setNumber(qel::JsonObject& json, const char* key, uint32_t value)
{
    json.setValue(key, qel::JsonValue(value));
}

void setText(qel::JsonObject& json, const char* key, const std::string& text)
{
    json.setValue(key, qel::JsonValue(text));
}

// A mask from the day or month numbers in the first `count` entries of an
// array: number v sets bit v-1 (only the low five bits of v count, 0 sets
// nothing). Entries beyond the array, or a key that holds no array, count as 0.
uint32_t readMask(const qel::JsonObject& json, const char* key, int count)
{
    const qel::JsonArray numbers = json.value(key).toArray();
    uint32_t bits = 0;
    for (int i = 0; i < count; ++i) {
        // Example with count 7 and the array [1, 3]: 1 sets bit 1 and 3 sets bit 3. The five
        // absent entries each set bit 0, so bits is 0b1011 = 11. The shift below drops bit 0 and
        // gives 0b101 = 5, which is bit 0 for day 1 and bit 2 for day 3. Entries past count are
        // never looked at.
        bits |= 1U << (jsonfield::integerField<uint32_t>(numbers.at(i).toDouble()) & 31U);
    }
    // Bit 31 (a number with low bits 31) is carried into bit 30 as a signed shift does.
    return static_cast<uint32_t>(static_cast<int32_t>(bits) >> 1);
}

// A text as a JSON string literal, quotes and control characters escaped.
std::string jsonString(const std::string& text)
{
    // Serialising a one-element array lets QJsonDocument do the escaping. For the text a"b the
    // compact output is ["a\"b"], and mid(1, size - 2) drops the two brackets to leave "a\"b".
    const QByteArray array = QJsonDocument(QJsonArray{QString::fromStdString(text)}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2).toStdString();
}

// A number of a record under its JSON key, read and written alike.
template <typename Record>
struct NumberField {
    const char* key;
    // Points at a uint32_t of Record, so one table entry names both the JSON key and the field it
    // fills.
    uint32_t Record::*member;
};

template <typename Record, size_t N>
void readNumbers(Record& record, const qel::JsonObject& json, const NumberField<Record> (&fields)[N])
{
    for (const auto& field : fields) {
        // Each key goes through read<uint32_t>: a missing key gives 0, and a negative number keeps
        // its low 32 bits, so -1 becomes 4294967295.
        record.*field.member = read<uint32_t>(json, field.key);
    }
}

template <typename Record, size_t N>
void writeNumbers(const Record& record, qel::JsonObject& json, const NumberField<Record> (&fields)[N])
{
    for (const auto& field : fields) {
        // Written whatever the value, with no range check, unlike the mail settings' switches and
        // port.
        setNumber(json, field.key, record.*field.member);
    }
}

// The countdown lengths and limits, read only while countdowns are enabled.
constexpr NumberField<DeviceShutCfg> SHUT_COUNTERS[] = {
    {"counterManual", &DeviceShutCfg::counterManual},     {"counterOpBattery", &DeviceShutCfg::counterOpBattery},
    {"counterLoBattery", &DeviceShutCfg::counterLoBattery}, {"counterFailure", &DeviceShutCfg::counterFailure},
    {"counterTimer", &DeviceShutCfg::counterTimer},       {"counterDasko", &DeviceShutCfg::counterDasko},
    {"counterBatLevel", &DeviceShutCfg::counterBatLevel}, {"remCtrlDelay", &DeviceShutCfg::remCtrlDelay},
};

// What happens when a countdown ends; read under their switches, written as they stand.
constexpr NumberField<DeviceShutCfg> SHUT_ACTIONS[] = {
    {"devShutEnabled", &DeviceShutCfg::devShutEnabled}, {"devStandByKeep", &DeviceShutCfg::devStandByKeep},
    {"devShutTimer", &DeviceShutCfg::devShutTimer},     {"cliShutEnabled", &DeviceShutCfg::cliShutEnabled},
    {"cliHibernate", &DeviceShutCfg::cliHibernate},     {"cliShutTimer", &DeviceShutCfg::cliShutTimer},
};

// The schedule's date and times; the masks and `specific` have forms of their own.
constexpr NumberField<DeviceSchedule> SCHEDULE_TIMES[] = {
    {"year", &DeviceSchedule::year},     {"month", &DeviceSchedule::month},   {"day", &DeviceSchedule::day},
    {"houron", &DeviceSchedule::hourOn}, {"minon", &DeviceSchedule::minOn},   {"utcon", &DeviceSchedule::utcOn},
    {"houroff", &DeviceSchedule::hourOff}, {"minoff", &DeviceSchedule::minOff}, {"utcoff", &DeviceSchedule::utcOff},
};

// The dial-out trigger and its timers.
constexpr NumberField<DeviceDialCfg> DIAL_NUMBERS[] = {
    {"trigger", &DeviceDialCfg::trigger},
    {"triggerTmr", &DeviceDialCfg::triggerTmr},
    {"outputTmr", &DeviceDialCfg::outputTmr},
};

}  // namespace

// ---- DeviceShutCfg

TAV_RECORD_COPYABLE(DeviceShutCfg)

void DeviceShutCfg::clear()
{
    id.clear();
    enabled = 0;
    counterManual = 20;
    counterOpBattery = 30;
    counterLoBattery = 20;
    counterFailure = 20;
    counterTimer = 20;
    counterDasko = 10;
    counterBatLevel = 10;
    remCtrlDelay = 1000;
    devShutEnabled = 1;
    devStandByKeep = 0;
    devShutTimer = 120;
    cliShutEnabled = 1;
    cliHibernate = 1;
    cliShutTimer = 5;
    cliRun.clear();
}

std::string DeviceShutCfg::toString() const
{
    // Three groups, each joined by LINE_BREAK. The policy group carries the id and the countdown
    // lengths, and the device and client groups carry their actions, with cliRun in double quotes.
    const std::string policy = joinItems({"id=" + id,
                                          "enabled=" + signedNumber(enabled),
                                          "counterManual=" + number(counterManual),
                                          "counterOpBattery=" + number(counterOpBattery),
                                          "counterLoBattery=" + number(counterLoBattery),
                                          "counterFailure=" + number(counterFailure),
                                          "counterTimer=" + number(counterTimer),
                                          "counterDasko=" + number(counterDasko),
                                          "counterBatLevel=" + number(counterBatLevel),
                                          "remCtrlDelay=" + number(remCtrlDelay)},
                                         LINE_BREAK);
    const std::string device = joinItems({"devShutEnabled=" + signedNumber(devShutEnabled),
                                          "devShutTimer=" + number(devShutTimer),
                                          "devstandByKeep=" + signedNumber(devStandByKeep)},
                                         LINE_BREAK);
    const std::string client = joinItems({"cliShutEnabled=" + signedNumber(cliShutEnabled),
                                          "cliHibernate=" + signedNumber(cliHibernate),
                                          "cliShutTimer=" + number(cliShutTimer),
                                          "cliRun=\"" + cliRun + "\""},
                                         LINE_BREAK);
    return "shutdown: {" + policy + "}, \ndevice: {" + device + "}\nclient: {" + client + "}";
}

DeviceShutCfg& DeviceShutCfg::fromJson(const qel::JsonObject& json)
{
    // Clearing first matters here. With enabled off the method returns before reading any counter,
    // so the record holds clear()'s defaults, such as counterManual 20 and remCtrlDelay 1000, not
    // what it held before.
    clear();
    id = read<std::string>(json, "id");
    // Each group is read only while its switch is on; otherwise it keeps the defaults.
    enabled = readSwitch(json, "enabled");
    // readSwitch stores only 0 or 1, so a false or missing "enabled" ends reading here. Even
    // devShutEnabled and cliShutEnabled then stay at their default 1, whatever the object says.
    if (enabled != 1) {
        return *this;
    }
    readNumbers(*this, json, SHUT_COUNTERS);
    devShutEnabled = readSwitch(json, "devShutEnabled");
    // With devShutEnabled off, devStandByKeep and devShutTimer keep 0 and 120 from clear().
    if (devShutEnabled == 1) {
        devStandByKeep = readSwitch(json, "devStandByKeep");
        devShutTimer = read<uint32_t>(json, "devShutTimer");
    }
    cliShutEnabled = readSwitch(json, "cliShutEnabled");
    // With cliShutEnabled off, cliHibernate stays 1, cliShutTimer stays 5 and cliRun stays empty,
    // whatever the object holds for them.
    if (cliShutEnabled == 1) {
        cliHibernate = readSwitch(json, "cliHibernate");
        cliShutTimer = read<uint32_t>(json, "cliShutTimer");
        cliRun = read<std::string>(json, "cliRun");
    }
    return *this;
}

qel::JsonObject DeviceShutCfg::toJson() const
{
    qel::JsonObject json;
    setText(json, "id", id);
    setNumber(json, "enabled", enabled);
    // Every member is written whatever the switches say. Fields that fromJson skipped therefore
    // carry clear()'s defaults, so reading this JSON back yields the same values.
    writeNumbers(*this, json, SHUT_COUNTERS);
    writeNumbers(*this, json, SHUT_ACTIONS);
    setText(json, "cliRun", cliRun);
    return json;
}

const std::string& withheldCommand()
{
    // The explicit length 26 keeps the leading NUL and the text after it. Built from the literal
    // alone, the string would stop at the NUL and be empty, the same as a policy without a
    // command. The local static is built on first call and shared by every caller.
    static const std::string marker("\0(withheld by the service)", 26);
    return marker;
}

// ---- DeviceSchedule

TAV_RECORD_COPYABLE(DeviceSchedule)

void DeviceSchedule::clear()
{
    id.clear();
    // idList, status and activeDay are set only here. fromJson does not read them and toJson does
    // not write them, so they are 0 after any fromJson.
    idList = status = activeDay = 0;
    specific = false;
    year = month = day = 0;
    hourOn = minOn = utcOn = 0;
    hourOff = minOff = utcOff = 0;
    allWeekDay = allMonth = 0;
}

std::string DeviceSchedule::toString() const
{
    return "schedule: {" +
           joinItems({"id=" + id, "idList=" + number(idList), "status=" + number(status),
                      "activeDay=" + number(activeDay), std::string("specific=") + (specific ? "1" : "0"),
                      "year=" + number(year), "month=" + number(month), "day=" + number(day),
                      "hourOn=" + number(hourOn), "minOn=" + number(minOn), "utcOn=" + number(utcOn),
                      "hourOff=" + number(hourOff), "minOff=" + number(minOff), "utcOff=" + number(utcOff),
                      "allWeekDay=" + number(allWeekDay), "allMonth=" + number(allMonth)},
                     LINE_BREAK) +
           "}\n";
}

DeviceSchedule& DeviceSchedule::fromJson(const qel::JsonObject& json)
{
    clear();
    id = read<std::string>(json, "id");
    // The specific-date flag lives under the key "option", both here and in toJson.
    specific = read<bool>(json, "option");
    readNumbers(*this, json, SCHEDULE_TIMES);
    // Examples: a weekday list [7] gives bit 6, which is 64, and a month list [12] gives bit 11,
    // which is 2048.
    allWeekDay = readMask(json, "allweekday", 7);
    allMonth = readMask(json, "allmonth", 12);
    return *this;
}

qel::JsonObject DeviceSchedule::toJson() const
{
    qel::JsonObject json;
    setText(json, "id", id);
    json.setValue("option", qel::JsonValue(specific));
    writeNumbers(*this, json, SCHEDULE_TIMES);
    setNumber(json, "allweekday", allWeekDay);
    setNumber(json, "allmonth", allMonth);
    return json;
}

// ---- DeviceDialCfg

TAV_RECORD_COPYABLE(DeviceDialCfg)

void DeviceDialCfg::clear()
{
    id.clear();
    trigger = triggerTmr = outputTmr = 0;
#define TAV_CLEAR_PHONE(member) member.clear();
    // TAV_DIAL_PHONES applies the local macro to phone1 through phone8, one clear() each. The
    // #undef keeps the helper name out of the rest of the file.
    TAV_DIAL_PHONES(TAV_CLEAR_PHONE)
#undef TAV_CLEAR_PHONE
}

std::string DeviceDialCfg::toString() const
{
    // The four numbers come first, then phone1 to phone8 as name=number, one item per line through
    // LINE_BREAK.
    std::vector<std::string> items{"id=" + id, "trigger=" + number(trigger), "triggerTmr=" + number(triggerTmr),
                                   "outputTmr=" + number(outputTmr)};
#define TAV_PHONE_TEXT(member) items.push_back(#member "=" + member);
    TAV_DIAL_PHONES(TAV_PHONE_TEXT)
#undef TAV_PHONE_TEXT
    return joinItems(items, LINE_BREAK);
}

DeviceDialCfg& DeviceDialCfg::fromJson(const qel::JsonObject& json)
{
    clear();
    id = read<std::string>(json, "id");
    readNumbers(*this, json, DIAL_NUMBERS);
// Stringizing makes the member name the key, so phone3 is read from "phone3". toJson writes under
// the same names.
#define TAV_READ_PHONE(member) member = read<std::string>(json, #member);
    TAV_DIAL_PHONES(TAV_READ_PHONE)
#undef TAV_READ_PHONE
    return *this;
}

qel::JsonObject DeviceDialCfg::toJson() const
{
    qel::JsonObject json;
    setText(json, "id", id);
    writeNumbers(*this, json, DIAL_NUMBERS);
#define TAV_WRITE_PHONE(member) setText(json, #member, member);
    TAV_DIAL_PHONES(TAV_WRITE_PHONE)
#undef TAV_WRITE_PHONE
    return json;
}

// ---- DeviceMailCfg

TAV_RECORD_COPYABLE(DeviceMailCfg)

void DeviceMailCfg::clear()
{
    id.clear();
    server.clear();
    // Port 587, secure 1 and enable 1 survive only in a record that was never read from JSON,
    // because fromJson overwrites every one of these fields.
    port = 587;
    from = DEFAULT_MAIL_FROM;
    auth = 0;
    username.clear();
    password.clear();
    secure = 1;
    test = 0;
    enable = 1;
    to.clear();
    cc.clear();
    bcc.clear();
}

std::string DeviceMailCfg::toString() const
{
    // The password shows as one asterisk per character, so only its length appears.
    std::string text = "mail: {" +
                       joinItems({"id=" + id, "server=" + server, "port=" + number(port), "from=" + from,
                                  "auth=" + number(auth), "username=" + username,
                                  "password=" + std::string(password.size(), '*'), "secure=" + number(secure),
                                  "test=" + number(test), "enable=" + number(enable)},
                                 ",") +
                       ",";
    // A list is skipped only when it holds no entry. After fromJson all three hold entries,
    // possibly empty texts, so all three are printed.
    const auto addList = [&text](const char* label, const std::vector<std::string>& list, const char* end) {
        if (!list.empty()) {
            text += label + joinItems(list, ",") + end;
        }
    };
    addList("to: {", to, "}, ");
    addList("cc: {", cc, "}, ");
    addList("bcc: {", bcc, "}");
    return text + "}";
}

DeviceMailCfg& DeviceMailCfg::fromJson(const qel::JsonObject& json)
{
    clear();
    id = read<std::string>(json, "id");
    server = read<std::string>(json, "server");
    port = read<uint32_t>(json, "port");
    // A missing "from" key gives the empty text, not DEFAULT_MAIL_FROM, because every field here
    // is read unconditionally after clear().
    from = read<std::string>(json, "from");
    auth = readSwitch(json, "auth");
    username = read<std::string>(json, "username");
    password = read<std::string>(json, "password");
    secure = readSwitch(json, "secure");
    test = readSwitch(json, "test");
    enable = readSwitch(json, "enable");
    // Each of to1 to to5 adds one entry whether or not its key is present, so to ends with exactly
    // five entries. A missing key gives an empty entry, and cc and bcc get one entry each.
    for (size_t i = 1; i <= MAIL_RECIPIENTS; ++i) {
        to.push_back(read<std::string>(json, ("to" + std::to_string(i)).c_str()));
    }
    cc.push_back(read<std::string>(json, "cc"));
    bcc.push_back(read<std::string>(json, "bcc"));
    return *this;
}

qel::JsonObject DeviceMailCfg::toJson() const
{
    qel::JsonObject json;
    const auto setIfText = [&json](const char* key, const std::string& text) {
        if (!text.empty()) {
            setText(json, key, text);
        }
    };
    // Values outside their range are kept in the record but not served.
    const auto setIfSwitch = [&json](const char* key, uint32_t value) {
        // readSwitch stores only 0 or 1, so only a value assigned outside fromJson can fail this
        // test. Such a value is dropped, not clamped to 1.
        if (value <= 1) {
            setNumber(json, key, value);
        }
    };
    setIfText("id", id);
    setIfText("server", server);
    // 65535 is the largest TCP port. A larger value is omitted, and reading this JSON back then
    // gives port 0.
    if (port < 65536) {
        setNumber(json, "port", port);
    }
    setIfText("from", from);
    setIfSwitch("auth", auth);
    setIfText("username", username);
    setIfText("password", password);
    setIfSwitch("secure", secure);
    setIfSwitch("test", test);
    setIfSwitch("enable", enable);
    // Both bounds matter: a cleared record has no entries, and one filled elsewhere may hold more
    // than five. Entry i goes under "to" followed by i + 1, and empty entries leave their key
    // absent.
    for (size_t i = 0; i < MAIL_RECIPIENTS && i < to.size(); ++i) {
        setIfText(("to" + std::to_string(i + 1)).c_str(), to[i]);
    }
    // Only the first cc and bcc entries are served, matching the single key that fromJson reads
    // for each.
    if (!cc.empty()) {
        setIfText("cc", cc.front());
    }
    if (!bcc.empty()) {
        setIfText("bcc", bcc.front());
    }
    return json;
}

// ---- DeviceEventApp

TAV_RECORD_COPYABLE(DeviceEventApp)

void DeviceEventApp::clear()
{
    // stateValue starts at 1000, and the counters and flags start at zero. fromJson calls clear(),
    // so it resets this state too, although no key carries it.
    stateValue = 1000;
    stateCount = 0;
    linkCount = 0;
#define TAV_CLEAR_PAIR(n) dateEvent##n = idEvent##n = 0;
    TAV_EVENT_PAIRS(TAV_CLEAR_PAIR)
#undef TAV_CLEAR_PAIR
    stateFlag = false;
    linkDown = false;
    id.clear();
}

// Published as a device's events payload.
std::string DeviceEventApp::toString() const
{
    std::vector<std::string> items;
// For pair 1 this adds dateEvent1= and idEvent1= items, then pairs 2 to 10 in order, joined by
// bare commas. The id is not included.
#define TAV_PAIR_TEXT(n)                                           \
    items.push_back("dateEvent" #n "=" + number(dateEvent##n)); \
    items.push_back("idEvent" #n "=" + number(idEvent##n));
    TAV_EVENT_PAIRS(TAV_PAIR_TEXT)
#undef TAV_PAIR_TEXT
    return joinItems(items, ",");
}

DeviceEventApp& DeviceEventApp::fromJson(const qel::JsonObject& json)
{
    clear();
#define TAV_READ_PAIR(n)                                   \
    dateEvent##n = read<uint32_t>(json, "dateEvent" #n); \
    idEvent##n = read<uint32_t>(json, "idEvent" #n);
    // Each pair is read from dateEvent<n> and idEvent<n>; a missing key makes that half 0.
    TAV_EVENT_PAIRS(TAV_READ_PAIR)
#undef TAV_READ_PAIR
    id = read<std::string>(json, "id");
    return *this;
}

qel::JsonObject DeviceEventApp::toJson() const
{
    qel::JsonObject json;
    // An empty id is left out here and in toStringJson, so reading such JSON back gives an empty
    // id again.
    if (!id.empty()) {
        setText(json, "id", id);
    }
#define TAV_WRITE_PAIR(n)                            \
    setNumber(json, "dateEvent" #n, dateEvent##n); \
    setNumber(json, "idEvent" #n, idEvent##n);
    TAV_EVENT_PAIRS(TAV_WRITE_PAIR)
#undef TAV_WRITE_PAIR
    return json;
}

std::string DeviceEventApp::toStringJson() const
{
    // Builds the same members as toJson, as text in a fixed order: id, then dateEvent1 and
    // idEvent1, and so on up to pair 10, with the numbers as unsigned decimals.
    try {
        std::vector<std::string> items;
        if (!id.empty()) {
            items.push_back("\"id\":" + jsonString(id));
        }
#define TAV_PAIR_JSON(n)                                              \
    items.push_back("\"dateEvent" #n "\":" + number(dateEvent##n)); \
    items.push_back("\"idEvent" #n "\":" + number(idEvent##n));
        TAV_EVENT_PAIRS(TAV_PAIR_JSON)
#undef TAV_PAIR_JSON
        return "{" + joinItems(items, ",") + "}";
    } catch (...) {
        // Anything thrown while building the text, allocation failures included, is replaced by
        // this one exception type.
        throw qel::NotFoundException("Error");
    }
}

}  // namespace tarvello
