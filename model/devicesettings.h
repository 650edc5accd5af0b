#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/record.h"

// Settings and small state kept per device, each naming its device in `id`.
// They cross library boundaries by pointer: members, widths and virtual
// operations keep one fixed order.
namespace tarvello {

// The shutdown policy: whether countdowns run, their lengths per cause and
// what happens when one ends. Switches hold 0 or 1.
class DeviceShutCfg : public qel::Object {
    TAV_RECORD_INTERFACE(DeviceShutCfg)

    std::string id;
    uint32_t enabled;
    uint32_t counterManual;     // seconds
    uint32_t counterOpBattery;  // minutes
    uint32_t counterLoBattery;  // seconds
    uint32_t counterFailure;    // seconds
    uint32_t counterTimer;      // seconds
    uint32_t counterDasko;      // seconds
    uint32_t counterBatLevel;   // charge level that starts the low-battery countdown
    uint32_t remCtrlDelay;      // ms the remote-control bit must stay set
    uint32_t devShutEnabled;
    uint32_t devStandByKeep;
    uint32_t devShutTimer;  // in the driver's unit
    uint32_t cliShutEnabled;
    uint32_t cliHibernate;
    uint32_t cliShutTimer;  // seconds between the user command and the shutdown
    std::string cliRun;
};

// `cliRun` as a client of the service holds it when the service withheld the
// command from that client (it answers null to a connection that may not
// administer it): neither the empty text of a policy without a command nor
// a command (a shell handed it reads up to its first byte, a NUL, and runs
// nothing). A store that carries it back sends null, which keeps the stored
// command.
const std::string& withheldCommand();

// Switch-on and switch-off times, on a specific date or on the weekdays and
// months of two masks (bit d-1 for day d, bit m-1 for month m). The JSON
// form is asymmetric: it reads day and month numbers as arrays and writes
// the masks as numbers.
class DeviceSchedule : public qel::Object {
    TAV_RECORD_INTERFACE(DeviceSchedule)

    std::string id;
    uint32_t idList;
    uint32_t status;
    uint32_t activeDay;
    bool specific;
    uint32_t year;
    uint32_t month;
    uint32_t day;
    uint32_t hourOn;
    uint32_t minOn;
    uint32_t utcOn;
    uint32_t hourOff;
    uint32_t minOff;
    uint32_t utcOff;
    uint32_t allWeekDay;
    uint32_t allMonth;
};

#define TAV_DIAL_PHONES(X) X(phone1) X(phone2) X(phone3) X(phone4) X(phone5) X(phone6) X(phone7) X(phone8)

#define TAV_DECLARE_TEXT(member) std::string member;

// Dial-out settings: a trigger, two timers and eight phone numbers.
class DeviceDialCfg : public qel::Object {
    TAV_RECORD_INTERFACE(DeviceDialCfg)

    std::string id;
    uint32_t trigger;
    uint32_t triggerTmr;
    uint32_t outputTmr;
    TAV_DIAL_PHONES(TAV_DECLARE_TEXT)
};

// Mail notification settings. `to` holds no entry after clear() and five
// after fromJson(); `cc` and `bcc` use their first entry.
class DeviceMailCfg : public qel::Object {
    TAV_RECORD_INTERFACE(DeviceMailCfg)

    std::string id;
    std::string server;
    uint32_t port;
    std::string from;
    uint32_t auth;
    std::string username;
    std::string password;
    uint32_t secure;
    uint32_t test;
    uint32_t enable;
    std::vector<std::string> to;
    std::vector<std::string> cc;
    std::vector<std::string> bcc;
};

#define TAV_EVENT_PAIRS(X) X(1) X(2) X(3) X(4) X(5) X(6) X(7) X(8) X(9) X(10)

#define TAV_DECLARE_EVENT_PAIR(n) \
    uint32_t dateEvent##n;        \
    uint32_t idEvent##n;

// The ten latest events of a device as pairs of time (seconds since the
// epoch) and event code, pair 1 the newest, plus state that only the cloud
// connector uses; neither text nor JSON form carries that state.
class DeviceEventApp : public qel::Object {
    TAV_RECORD_INTERFACE(DeviceEventApp)
    // The JSON text written directly, "id" first; failures raise -302 "Error".
    virtual std::string toStringJson() const;

    int32_t stateValue;
    int32_t stateCount;
    int32_t linkCount;
    TAV_EVENT_PAIRS(TAV_DECLARE_EVENT_PAIR)
    bool stateFlag;
    bool linkDown;
    std::string id;
};

}  // namespace tarvello
