#pragma once

#include <sys/types.h>

#include <optional>
#include <vector>

namespace tarvello {

// One of the agent's open connections to the service's port, as the
// kernel's socket table shows it.
struct ServiceConnection {
    // The service's end is an address of this computer.
    bool onThisComputer = false;
    // The user holding the service's end, when the table shows a program
    // holding it; nothing for another computer's end or one not shown.
    std::optional<uid_t> serverOwner;
};

// Whether the agent may act on what the service tells it. The service runs
// as root, and it is what decides when root's agent runs a command and
// powers the computer down; its port is not privileged, so any user may
// listen there while it is not, or take over a kept-alive connection of the
// agent. So the agent acts only on a service whose every connection to it
// belongs to root or to the agent's own user.
struct ServiceOwner {
    enum class Kind {
        // Root's or the agent's own, or another computer's (whose service
        // never sends a command there): act.
        Trusted,
        // Another user holds the service's end of a connection: act on
        // nothing it told.
        OtherUser,
        // A connection's service end on this computer shows no owner, or
        // no connection is left to show what answered: act on nothing.
        NotShown,
        // The socket table or the agent's descriptors cannot be read: act,
        // but run no command of the service's.
        CannotCheck,
    };
    Kind kind = Kind::Trusted;
    // The other user, for OtherUser.
    uid_t user = 0;

    bool operator==(const ServiceOwner& other) const { return kind == other.kind && user == other.user; }
    bool operator!=(const ServiceOwner& other) const { return !(*this == other); }
};

// The verdict on the agent's connections to the service (nothing: they
// cannot be looked at), the agent running as `self`. Right after a tick's
// reads (`justRead`) the answers came over a connection that must still be
// there to be judged; before acting on answers judged earlier, a service
// that has since closed its connections for idleness leaves none, and that
// is no reason to distrust them.
ServiceOwner judgeServiceOwner(const std::optional<std::vector<ServiceConnection>>& connections, uid_t self,
                               bool justRead);

}  // namespace tarvello
