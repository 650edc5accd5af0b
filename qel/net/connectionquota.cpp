#include "qel/net/connectionquota.h"

#include <algorithm>
#include <initializer_list>

#include "qel/appguard.h"

namespace qel {

ConnectionQuota::ConnectionQuota(Limits limits) : fLimits(limits) {}

unsigned int ConnectionQuota::heldBy(const ConnectionPeer& group) const
{
    const auto held = fPerGroup.find(group);
    return held == fPerGroup.end() ? 0 : held->second;
}

unsigned int ConnectionQuota::busiestGroup(bool thisComputer) const
{
    unsigned int busiest = 0;
    for (const auto& [group, held] : fPerGroup) {
        if (group.thisComputer == thisComputer)
            busiest = std::max(busiest, held);
    }
    return busiest;
}

namespace {

// The connection that has been in its state longest, among those offered.
class Oldest {
public:
    void offer(ConnectionQuota::Id id, ConnectionQuota::Clock::time_point since)
    {
        if (!fId || since < fSince) {
            fId = id;
            fSince = since;
        }
    }
    const std::optional<ConnectionQuota::Id>& id() const { return fId; }
    ConnectionQuota::Clock::time_point since() const { return fSince; }

private:
    std::optional<ConnectionQuota::Id> fId;
    ConnectionQuota::Clock::time_point fSince;
};

}  // namespace

template <typename Belongs>
ConnectionQuota::Takeable ConnectionQuota::takeable(Belongs belongs, Clock::time_point now) const
{
    Oldest idle;
    Oldest begun;
    Oldest unread;
    Oldest busy;
    Oldest busyRead;
    Oldest parked;
    for (const auto& [id, connection] : fConnections) {
        if (!belongs(connection.peer))
            continue;
        if (connection.phase == Phase::Parked) {
            parked.offer(id, connection.since);
            continue;
        }
        const bool notReadYet = connection.phase == Phase::RequestArriving && !connection.requestLineRead;
        if (connection.phase == Phase::BetweenRequests)
            idle.offer(id, connection.since);
        else if (connection.phase == Phase::RequestArriving)
            (connection.requestLineRead ? begun : unread).offer(id, connection.since);
        if (connection.phase != Phase::BetweenRequests)
            busy.offer(id, connection.busySince);
        if (connection.phase != Phase::BetweenRequests && !notReadYet)
            busyRead.offer(id, connection.busySince);
    }
    const auto beforeUnread = [&]() -> std::optional<Id> {
        if (idle.id())
            return idle.id();
        // A request begun longest ago, when it is a stalled one. A
        // connection not read yet is no stalled request: a slow server may
        // not have come to it, so it goes by its busy time, after those that
        // kept the server busy longer.
        if (begun.id() && now - begun.since() > STALLED_REQUEST)
            return begun.id();
        if (busy.id() && now - busy.since() > LONG_BUSY)
            return busy.id();
        return begun.id();
    };
    return {beforeUnread(), unread.id(), busy.id(), busyRead.id(), parked.id()};
}

namespace {

// Takes the first place of those offered, in their order; refuses when
// there is none.
ConnectionQuota::Admission takeFirstOf(std::initializer_list<std::optional<ConnectionQuota::Id>> places)
{
    for (const std::optional<ConnectionQuota::Id>& place : places) {
        if (place)
            return {true, place};
    }
    return {};
}

}  // namespace

ConnectionQuota::Admission ConnectionQuota::admit(const ConnectionPeer& peer, Clock::time_point now) const
{
    const Share& share = shareOf(peer);
    const unsigned int own = heldBy(peer);
    const bool atCap = own >= share.perGroup;
    if (!atCap && fHeld[peer.thisComputer ? LOCAL : REMOTE] < share.places)
        return {true, std::nullopt};
    // Between two groups that both hold places, taking one from a group
    // only one busier would just swap the two: a flood from several groups
    // would take its own places from itself as fast as they become
    // takeable, and leave none for others.
    const unsigned int busiest = busiestGroup(peer.thisComputer);
    const bool withinOneOfTheBusiest = own > 0 && own + 1 >= busiest;
    if (atCap || withinOneOfTheBusiest) {
        // Another computer is refused. A user of this computer takes a
        // place of its own, which changes no group's count: every program
        // of one user is one group, so a program that keeps every place of
        // its user busy (readers that reconnect at once, a browser) must not
        // keep that user's other programs out. Among its own, one not read
        // yet goes last: it may be another program's fresh request that the
        // server has not come to.
        if (!peer.thisComputer)
            return {};
        const Takeable its = takeable([&](const ConnectionPeer& held) { return held == peer; }, now);
        // Many users share the group of owners not shown: one of them may
        // not cut another's young answer, nor a fresh request not read yet.
        if (peer.ownerNotShown())
            return takeFirstOf({its.beforeUnread});
        return takeFirstOf({its.beforeUnread, its.busyReadLongest, its.unread, its.parked});
    }
    const Takeable busiests = takeable(
        [&](const ConnectionPeer& held) {
            return held.thisComputer == peer.thisComputer && heldBy(held) == busiest;
        },
        now);
    return takeFirstOf({busiests.beforeUnread, busiests.unread, busiests.busyLongest, busiests.parked});
}

void ConnectionQuota::opened(Id id, const ConnectionPeer& peer, Clock::time_point now)
{
    if (!fConnections.emplace(id, Connection{peer, Phase::RequestArriving, now, now}).second)
        return;
    ++fPerGroup[peer];
    ++fHeld[peer.thisComputer ? LOCAL : REMOTE];
}

void ConnectionQuota::requestBegins(Id id, Clock::time_point now)
{
    const auto connection = fConnections.find(id);
    if (connection == fConnections.end())
        return;
    Connection& begins = connection->second;
    if (begins.phase == Phase::BetweenRequests) {
        // The wait between requests is taken off the time it kept the
        // server busy, down to none.
        const Clock::duration busy = begins.since - begins.busySince;
        const Clock::duration waited = now - begins.since;
        begins.busySince = now - std::max(busy - waited, Clock::duration::zero());
        begins.phase = Phase::RequestArriving;
        begins.since = now;
    }
    begins.requestLineRead = true;
}

void ConnectionQuota::answering(Id id, Clock::time_point now)
{
    const auto connection = fConnections.find(id);
    if (connection == fConnections.end())
        return;
    Connection& answering = connection->second;
    // The park is taken off the time it kept the server busy.
    if (answering.phase == Phase::Parked)
        answering.busySince += now - answering.since;
    answering.phase = Phase::Answering;
}

void ConnectionQuota::parked(Id id, Clock::time_point now)
{
    const auto connection = fConnections.find(id);
    if (connection == fConnections.end())
        return;
    connection->second.phase = Phase::Parked;
    connection->second.since = now;
}

void ConnectionQuota::answered(Id id, Clock::time_point now)
{
    const auto connection = fConnections.find(id);
    if (connection != fConnections.end()) {
        Connection& done = connection->second;
        done.phase = Phase::BetweenRequests;
        done.since = now;
        done.requestLineRead = false;
    }
}

void ConnectionQuota::closed(Id id)
{
    const auto connection = fConnections.find(id);
    if (connection == fConnections.end())
        return;
    const ConnectionPeer& peer = connection->second.peer;
    const auto held = fPerGroup.find(peer);
    if (--held->second == 0)
        fPerGroup.erase(held);
    --fHeld[peer.thisComputer ? LOCAL : REMOTE];
    fConnections.erase(connection);
}

}  // namespace qel
