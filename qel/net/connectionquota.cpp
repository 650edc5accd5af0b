#include "qel/net/connectionquota.h"

#include <algorithm>

#include "qel/appguard.h"

#include "qel/appguard.h"

namespace qel {

ConnectionQuota::ConnectionQuota(Limits limits) : fLimits(limits) {}

unsigned int ConnectionQuota::heldBy(const std::string& address) const
{
    const auto held = fPerAddress.find(address);
    return held == fPerAddress.end() ? 0 : held->second;
}

template <typename Belongs>
std::optional<ConnectionQuota::Id> ConnectionQuota::victim(Belongs belongs) const
{
    std::optional<Id> idle;
    std::optional<Id> arriving;
    Clock::time_point idleSince = Clock::time_point::max();
    Clock::time_point arrivingSince = Clock::time_point::max();
    for (const auto& [id, connection] : fConnections) {
        if (!belongs(connection.peer))
            continue;
        if (connection.phase == Phase::BetweenRequests && connection.since < idleSince) {
            idle = id;
            idleSince = connection.since;
        } else if (connection.phase == Phase::RequestArriving && connection.since < arrivingSince) {
            arriving = id;
            arrivingSince = connection.since;
        }
    }
    return idle ? idle : arriving;
}

ConnectionQuota::Admission ConnectionQuota::admit(const ConnectionPeer& peer) const
{
    if (peer.thisComputer) {
        if (fLocal < fLimits.localShare)
            return {true, std::nullopt};
        const std::optional<Id> evicted = victim([](const ConnectionPeer& held) { return held.thisComputer; });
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
    if (own >= busiest)
        return {};
    const std::optional<Id> evicted = victim(
        [&](const ConnectionPeer& held) { return !held.thisComputer && heldBy(held.address) == busiest; });
    return {evicted.has_value(), evicted};
}

void ConnectionQuota::opened(Id id, const ConnectionPeer& peer, Clock::time_point now)
{
    if (!fConnections.emplace(id, Connection{peer, Phase::RequestArriving, now}).second)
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
    if (connection != fConnections.end() && connection->second.phase == Phase::BetweenRequests)
        connection->second = {connection->second.peer, Phase::RequestArriving, now};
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
    if (connection != fConnections.end())
        connection->second = {connection->second.peer, Phase::BetweenRequests, now};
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
