#include "engine/engineclock.h"

#include "qel/datetime.h"

namespace tarvello {

EngineClock::~EngineClock() = default;

int64_t EngineClock::now() const
{
    return qel::DateTime::now();
}

}  // namespace tarvello
