#pragma once

#include "engine/db/tabledao.h"
#include "model/devicesettings.h"

// The engine's per-device settings tables: at most one row per device, keyed
// by the device id text. A device without a row reads as the record's
// defaults, with an empty id.
namespace tarvello {

// Table SCHEDULE: the device's on and off schedule.
class ScheduleDAO : public qel::Object {
    TAV_TABLE_DAO_INTERFACE(ScheduleDAO, DeviceSchedule)
};

// Table MAILCFG: the mail settings. Only the first five recipients of `to`
// are stored (a missing one as an empty text), and neither `test`, `cc` nor
// `bcc`; a row reads back with exactly five recipients.
class MailCfgDAO : public qel::Object {
    TAV_TABLE_DAO_INTERFACE(MailCfgDAO, DeviceMailCfg)
};

// Table EVENTAPP: the device's ten latest events, without the state fields.
class EventAppDAO : public qel::Object {
    TAV_TABLE_DAO_INTERFACE(EventAppDAO, DeviceEventApp)
};

// Table DIALCFG: the dial-out settings.
class DialerCfgDAO : public qel::Object {
    TAV_TABLE_DAO_INTERFACE(DialerCfgDAO, DeviceDialCfg)
};

// Table SHUTCFG: the shutdown settings, without `counterDasko`.
class ShutCfgDAO : public qel::Object {
    TAV_TABLE_DAO_INTERFACE(ShutCfgDAO, DeviceShutCfg)
};

}  // namespace tarvello
