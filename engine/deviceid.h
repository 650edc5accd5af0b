#pragma once

#include <cstddef>

namespace tarvello {

// Device ids are 10 characters long; the engine takes no longer one from a
// caller, so no request it queues or text it builds carries one.
constexpr size_t DEVICE_ID_LENGTH = 10;

// Whether `id` holds at most DEVICE_ID_LENGTH characters; reads no further
// than one character past them.
bool fitsDeviceId(const char* id);

// The id check of the engine's operations: a null or empty id fails with
// InvalidArgumentException (-202) "Device id <null> or <empty> not found.",
// a longer one than a device id with InvalidArgumentException "Device id
// longer than 10 characters.".
void checkDeviceId(const char* id);

}  // namespace tarvello
