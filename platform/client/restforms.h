#pragma once

#include <string>
#include <vector>

#include "bindings/clientoperations.h"
#include "bindings/clientrecords.h"
#include "qel/json.h"

// The JSON forms of the service's REST resources that are more than one
// record's own JSON form: the device list, a device's detail, the log lists,
// the computer list and the schedule. A reader throws
// qel::DataFormatException for an answer that lacks what it must hold, so a
// partial answer never passes for the service's data.
namespace tarvello::clientlib::forms {

// The ids of {"devices": [{"id": ...}, ...]}, in the list's order.
std::vector<std::string> deviceIds(const qel::JsonObject& answer);

// The device of {"device": {...}}, a device's detail.
Device device(const qel::JsonObject& answer);

// The deciding countdown inside a device's detail, {"device": {"regressive":
// {...}}}. A detail without one is refused rather than read as a countdown
// at zero.
Regressive countdown(const qel::JsonObject& answer);

// The catalogue record of {"config": {...}, "device": {...}}.
DeviceConfig deviceConfig(const qel::JsonObject& answer);

// The rows of {"logs": [...]}.
LogEntryList logRows(const qel::JsonObject& answer);

// {"computers": [{"ip", "host", "port"}, ...]} keyed by address.
ComputerMap computers(const qel::JsonObject& answer);

// A record from its own JSON form.
template <class Record>
Record record(const qel::JsonObject& answer)
{
    Record read;
    read.fromJson(answer);
    return read;
}

// The shutdown settings in their own JSON form. A command the service
// withheld from this client (`"cliRun": null`) reads as withheldCommand(),
// never as the empty text of a policy without one; a store carries that
// back as null, which keeps the stored command.
DeviceShutCfg shutdownSettings(const qel::JsonObject& answer);
qel::JsonObject shutdownSettingsBody(const DeviceShutCfg& settings);

// The schedule's masks travel in two shapes: the service answers them as
// numbers and reads them as lists of day and month numbers (1 for bit 0).
// These keep both masks across a read and a store.
DeviceSchedule schedule(const qel::JsonObject& answer);
qel::JsonObject scheduleBody(const DeviceSchedule& schedule);

}  // namespace tarvello::clientlib::forms
