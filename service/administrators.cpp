#include "service/administrators.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "qel/appguard.h"

namespace tarvello {

namespace {

// A directory entry's strings live in a buffer of the caller's, grown until
// the entry fits.
constexpr std::size_t FIRST_BUFFER = 1024;
constexpr std::size_t LARGEST_BUFFER = 1 << 20;

// Runs a reentrant look-up (getpwuid_r, getgrnam_r) with a buffer large
// enough for the entry; false when there is none or the look-up failed.
template <class Entry, class Lookup>
bool lookUp(Entry& entry, std::vector<char>& buffer, Lookup lookup)
{
    for (std::size_t size = FIRST_BUFFER; size <= LARGEST_BUFFER; size *= 2) {
        buffer.resize(size);
        Entry* found = nullptr;
        const int error = lookup(&entry, buffer.data(), buffer.size(), &found);
        if (error != ERANGE)
            return error == 0 && found != nullptr;
    }
    return false;
}

// The groups the system lists for the account, its own group among them.
std::vector<gid_t> groupsOf(const passwd& account)
{
    std::vector<gid_t> groups(64);
    for (;;) {
        int count = static_cast<int>(groups.size());
        const int listed = getgrouplist(account.pw_name, account.pw_gid, groups.data(), &count);
        if (listed >= 0) {
            groups.resize(static_cast<std::size_t>(count));
            return groups;
        }
        // The list was too short: `count` says how many there are.
        if (count <= static_cast<int>(groups.size()))
            return {};
        groups.resize(static_cast<std::size_t>(count));
    }
}

}  // namespace

Administrators::Administrators(uid_t serviceUser, Membership membership)
    : fServiceUser(serviceUser), fMembership(std::move(membership))
{
}

bool Administrators::mayAdminister(uid_t owner) const
{
    // Only a user who is neither root nor the service's own is looked up.
    return owner == 0 || owner == fServiceUser || (fMembership && fMembership(owner, GROUP));
}

bool Administrators::systemMembership(uid_t user, const std::string& groupName)
{
    struct group entry {};
    std::vector<char> groupBuffer;
    if (!lookUp(entry, groupBuffer, [&](struct group* to, char* buffer, std::size_t size, struct group** found) {
            return getgrnam_r(groupName.c_str(), to, buffer, size, found);
        }))
        return false;
    passwd account{};
    std::vector<char> accountBuffer;
    if (!lookUp(account, accountBuffer, [&](passwd* to, char* buffer, std::size_t size, passwd** found) {
            return getpwuid_r(user, to, buffer, size, found);
        }))
        return false;
    const std::vector<gid_t> groups = groupsOf(account);
    return std::find(groups.begin(), groups.end(), entry.gr_gid) != groups.end();
}

}  // namespace tarvello
