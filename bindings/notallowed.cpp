/*
 * Builds the NotAllowed refusal with its fixed English reason and CODE, and lets a copy be cloned
 * or thrown again as NotAllowed itself.
 */
#include "bindings/notallowed.h"

#include "qel/appguard.h"

namespace tarvello {

NotAllowed::NotAllowed()
    : qel::NoPermissionException("Not allowed: only an administrator of the service's computer (root, or a member "
                                 "of the group tarvello) may change settings or give commands.",
                                 CODE)
{
}

NotAllowed* NotAllowed::clone() const
{
    return new NotAllowed(*this);
}

void NotAllowed::rethrow() const
{
    throw NotAllowed(*this);
}

}  // namespace tarvello
