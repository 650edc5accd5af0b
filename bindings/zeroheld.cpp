/*
 * Gives ZeroHeld its fixed English message and CODE, its cause name, and copying and rethrowing by
 * value, so that a held copy can be thrown again as a ZeroHeld rather than as its base.
 */
#include "bindings/zeroheld.h"

#include "qel/appguard.h"

namespace tarvello {

ZeroHeld::ZeroHeld()
    : ShutdownStands("Refused: a countdown's zero is held, for three cycles (about 9 s) after the shutdown it ordered, "
                     "so that every client sees it; a countdown started now would order the UPS off again and "
                     "restart its delay. Try again when the hold has ended.",
                     CODE)
{
}

const char* ZeroHeld::causeName() const
{
    return "held";
}

ZeroHeld* ZeroHeld::clone() const
{
    return new ZeroHeld(*this);
}

void ZeroHeld::rethrow() const
{
    throw ZeroHeld(*this);
}

}  // namespace tarvello
