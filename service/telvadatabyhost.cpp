/*
 * Builds, copies and empties one computer's cache entry. Copies and assignments take every map and
 * the computer record memberwise.
 */
#include "service/telvadatabyhost.h"

#include "qel/appguard.h"

namespace tarvello {

TelvaDataByHost::TelvaDataByHost() { clear(); }
TelvaDataByHost::TelvaDataByHost(const TelvaDataByHost& other) = default;
TelvaDataByHost::~TelvaDataByHost() = default;
TelvaDataByHost& TelvaDataByHost::operator=(const TelvaDataByHost& other) = default;

// Empties the rendered bodies along with the devices, so no body is left over from data that is
// gone.
void TelvaDataByHost::clear()
{
    devices.clear();
    deviceBodies.clear();
    remoteDeviceBodies.clear();
    computer.clear();
}

}  // namespace tarvello
