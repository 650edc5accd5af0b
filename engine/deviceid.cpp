/*
 * Checks device ids for the engine: fitsDeviceId bounds its scan with strnlen, and checkDeviceId
 * turns a null, empty or overlong id into an exception.
 */
#include "engine/deviceid.h"

#include <cstring>

#include "qel/appguard.h"
#include "qel/exception.h"

namespace tarvello {

bool fitsDeviceId(const char* id)
{
    return strnlen(id, DEVICE_ID_LENGTH + 1) <= DEVICE_ID_LENGTH;
}

void checkDeviceId(const char* id)
{
    if (id == nullptr || *id == '\0')
        throw qel::InvalidArgumentException("Device id <null> or <empty> not found.");
    if (!fitsDeviceId(id))
        throw qel::InvalidArgumentException("Device id longer than 10 characters.");
}

}  // namespace tarvello
