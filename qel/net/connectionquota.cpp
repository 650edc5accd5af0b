#include "qel/net/connectionquota.h"

#include <algorithm>

#include "qel/appguard.h"

namespace qel {

ConnectionQuota::ConnectionQuota(Limits limits) : fLimits(limits) {}

unsigned int ConnectionQuota::heldBy(const std::string& address) const
{
    const auto held = fPerAddress.find(address);
    return held == fPerAddress.end() ? 0 : held->second;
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
std::optional<ConnectionQuota::Id> ConnectionQuota::victim(Belongs belongs, Clock::time_point now) const
{
    Oldest idle;
    Oldest begun;
    Oldest unread;
    Oldest busy;
    for (const auto& [id, connection] : fConnections) {
        if (!belongs(connection.peer))
            continue;
        if (connection.phase == Phase::BetweenRequests)
            idle.offer(id, connection.since);
        else if (connection.phase == Phase::RequestArriving)
            (connection.requestLineRead ? begun : unread).offer(id, connection.since);
        if (connection.phase != Phase::BetweenRequests)
            busy.offer(id, connection.busySince);
    }
    if (idle.id())
        return idle.id();
    // A request begun longest ago, when it is a stalled one. A connection
    // not read yet is no stalled request: a slow server may not have come to
    // it, so it goes by its busy time, after those that kept the server busy
    // longer.
    if (begun.id() && now - begun.since() > STALLED_REQUEST)
        return begun.id();
    if (busy.id() && now - busy.since() > LONG_BUSY)
        return busy.id();
    return begun.id() ? begun.id() : unread.id();
}

ConnectionQuota::Admission ConnectionQuota::admit(const ConnectionPeer& peer, Clock::time_point now) const
{
    if (peer.thisComputer) {
        if (fLocal < fLimits.localShare)
            return {true, std::nullopt};
        const std::optional<Id> evicted = victim([](const ConnectionPeer& held) { return held.thisComputer; }, now);
        return {evicted.has_value(), evicted};
    }
    const unsigned int own = heldBy(peer.address);
    if (own >= fLimits.perRemoteAddress)
        return {};
    if (fRemote < fLimits.remoteShare)
        return {true, std::nullopt};
    unsigned int busiest = 0;
    for (const auto& [address, held] : fPerAddress)
        busiest = std::max(busiest, held);
    // Between two addresses that both hold places, taking one from an
    // address only one busier would just swap the two: a flood from several
    // addresses would take its own places from itself as fast as they
    // become takeable, and leave none for others. An address that holds
    // none takes its first from any busiest.
    if (own > 0 && own + 1 >= busiest)
        return {};
    const std::optional<Id> evicted = victim(
        [&](const ConnectionPeer& held) { return !held.thisComputer && heldBy(held.address) == busiest; }, now);
    return {evicted.has_value(), evicted};
}

void ConnectionQuota::opened(Id id, const ConnectionPeer& peer, Clock::time_point now)
{
    if (!fConnections.emplace(id, Connection{peer, Phase::RequestArriving, now, now}).second)
        return;
    if (peer.thisComputer) {
        ++fLocal;
    } else {
        ++fPerAddress[peer.address];
        ++fRemote;
    }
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

void ConnectionQuota::answering(Id id)
{
    const auto connection = fConnections.find(id);
    if (connection != fConnections.end())
        connection->second.phase = Phase::Answering;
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
    if (peer.thisComputer) {
        --fLocal;
    } else {
        const auto held = fPerAddress.find(peer.address);
        if (--held->second == 0)
            fPerAddress.erase(held);
        --fRemote;
    }
    fConnections.erase(connection);
}

}  // namespace qel
