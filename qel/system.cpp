/*
 * Builds the millisecond clock, millisecond sleep and current-error text of System on top of its
 * microsecond and error-number primitives.
 */
#include "qel/system.h"

#include "qel/appguard.h"

namespace qel {

System::System() = default;
System::~System() = default;

std::string System::getOSErrorMessage()
{
    return getOSErrorMessage(getOSLastError());
}

uint64_t System::getSystemTick()
{
    return usGetSystemTick() / 1000;
}

void System::delay(unsigned long ms)
{
    usDelay(static_cast<unsigned long long>(ms) * 1000);
}

}  // namespace qel
