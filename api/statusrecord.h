#pragma once

#include <cstdint>

#include "api/tavapi.h"

namespace tarvello {
class Device;
class Regressive;
}  // namespace tarvello

// The binary status record of the public interface, filled from what the
// service reports of one device.
namespace tarvello::api {

// The operating mode: 0 when not connected, else the first of warning,
// start-up, stand-by, battery that is set, else normal.
int32_t operatingMode(const Device& device);
// The state: 0 when not connected, else the first fault, then the first
// condition of the status bits that applies, else normal.
int32_t deviceState(const Device& device);
// Whole seconds left of a countdown in milliseconds, truncated toward zero;
// -1 stays -1.
int32_t countdownSeconds(int64_t milliseconds);
// Nearest integer, ties to even, whatever rounding mode the caller set; a
// value beyond the 32-bit range gives its nearest end, NaN gives 0.
int32_t roundedHalfToEven(float value);

// Writes every field of the record; the last byte of name and version keeps
// what the caller put there.
void fillStatus(DeviceStatus& status, const Device& device, const Regressive& countdown);

}  // namespace tarvello::api
