#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "model/device.h"
#include "model/record.h"

namespace tarvello {

// The event number of a history row. The engine numbers device and command
// events from 2 up, so stored values lie outside the named ones.
enum class LogEvent : int32_t { Sample = -1, EngineStarted = 0, EngineStopped = 1 };

// Writes the number as a signed decimal.
std::ostream& operator<<(std::ostream& out, LogEvent event);

// One row of a device's history or event log. Rows cross library boundaries
// inside vectors, so the members keep their order and widths.
class LogEntry : public qel::Object {
    TAV_RECORD_INTERFACE(LogEntry)

    std::string id;  // 10 characters for a device row
    LogEvent event;
    int64_t dateTime;  // ms since the epoch
    DeviceVars vars;
    DeviceFlags flags;
    DeviceFailFlags fail;
};

}  // namespace tarvello
