#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace tarvello {

// Who may change what the service does and read what it keeps secret (the
// command the shutdown agent runs as root, the mail password): root, the
// service's own user, and the members of the group GROUP when the system has
// one. Everything the service does runs as root in the end, so any other
// user of this computer is kept to reading.
//
// The group's name is fixed, as a print system's administrators' group is,
// so that no setting has to say it. Membership is the user's groups as the
// system lists them (its account's group and the groups that name it),
// which may ask a directory over the network: mayAdminister() may block,
// and runs on no thread that serves connections.
class Administrators {
public:
    static constexpr const char* GROUP = "tarvello";

    // Whether the user is a member of the group of that name.
    using Membership = std::function<bool(uid_t user, const std::string& group)>;

    // `serviceUser`: the user the service runs as.
    explicit Administrators(uid_t serviceUser, Membership membership = systemMembership);

    bool mayAdminister(uid_t owner) const;

    // The system's answer: the user's account and the groups the system
    // lists for it, against the group of that name. A user without an
    // account, or a group the system does not know, is no member.
    static bool systemMembership(uid_t user, const std::string& group);

private:
    uid_t fServiceUser;
    Membership fMembership;
};

}  // namespace tarvello
