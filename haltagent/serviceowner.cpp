/*
 * Reduces the agent's connections to the service to one verdict; an owner that is neither root nor
 * `self` wins over any unshown end, because the loop returns at the first such owner but only
 * notes unshown ones.
 */
#include "haltagent/serviceowner.h"

#include "qel/appguard.h"

namespace tarvello {

namespace {

constexpr uid_t ROOT = 0;

}  // namespace

ServiceOwner judgeServiceOwner(const std::optional<std::vector<ServiceConnection>>& connections, uid_t self,
                               bool justRead)
{
    using Kind = ServiceOwner::Kind;
    if (!connections)
        return {Kind::CannotCheck, 0};
    if (connections->empty())
        return {justRead ? Kind::NotShown : Kind::Trusted, 0};
    bool shown = true;
    for (const ServiceConnection& connection : *connections) {
        if (!connection.onThisComputer)
            continue;
        // An unshown local end does not stop the loop, because a later connection can still name
        // another user.
        if (!connection.serverOwner) {
            shown = false;
            continue;
        }
        const uid_t owner = *connection.serverOwner;
        // The one named is the one that matters whatever else is found.
        if (owner != ROOT && owner != self)
            return {Kind::OtherUser, owner};
    }
    return {shown ? Kind::Trusted : Kind::NotShown, 0};
}

}  // namespace tarvello
