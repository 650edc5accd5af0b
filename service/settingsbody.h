#pragma once

#include <string>
#include <vector>

#include "qel/json.h"

namespace tarvello {

// How a settings write carries one member of its record.
enum class FieldForm {
    Text,        // a JSON text without a NUL character
    Number,      // a whole number an unsigned 32-bit member holds: 0 to 4294967295
    IntNumber,   // a Number that reaches the UPS's driver as an int: 0 to 2147483647
    Switch,      // a 0-or-1 member: true, false, 0 or 1
    Port,        // a TCP port: a Number from 1 to 65535
    Minutes,     // minutes, a fraction of one too, of an unsigned 32-bit member kept in milliseconds
    NumberList,  // day or month numbers: an array of Numbers
};

struct SettingsField {
    const char* key;
    FieldForm form;
    // The record's JSON form may leave the key out (an empty text, the id);
    // a write may then leave it out too.
    bool optional = false;
};

// The body a settings write must carry: the record whole, as its own JSON
// form writes it. The records read any body leniently (a missing key is 0, a
// text where a number belongs is 0, -1 wraps to 4294967295, 0.5 is cut to 0),
// so a partial or mistyped body would silently replace what it does not
// mention; a write is checked here first and refused, naming the field,
// instead.
class SettingsForm {
public:
    explicit SettingsForm(std::vector<SettingsField> fields);

    // Every fault of `body` against the form, as the answer's error text:
    // first the fields it lacks, then those of the wrong type, those with a
    // fraction, those out of range and the texts holding a NUL, each group in
    // the form's field order. Empty when the body is a whole record.
    std::string faultOf(const qel::JsonDocument& body) const;

    static const SettingsForm GENERAL;        // TavConfig
    static const SettingsForm NOTIFICATION;   // NotifyConfig
    static const SettingsForm SHUTDOWN;       // DeviceShutCfg
    static const SettingsForm SCHEDULE;       // DeviceSchedule, days and months as numbers
    static const SettingsForm DIALER;         // DeviceDialCfg
    static const SettingsForm MAIL;           // DeviceMailCfg
    static const SettingsForm EVENTS;         // DeviceEventApp
    static const SettingsForm USER_TEXTS;     // a device's user name and product text

private:
    std::vector<SettingsField> fFields;
};

}  // namespace tarvello
