#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "qel/net/connectionpeer.h"

namespace qel {

// Shares an HTTP server's connections between this computer's programs and
// other computers, and chooses which connection gives its place to a
// newcomer when a share is full. Never on a timer: a connection is taken
// only when a newcomer arrives.
//
// This computer holds at most `local.places` connections, other computers
// `remote.places`; the two shares are apart, so however many sockets a LAN
// host opens, the shutdown agent and the other local clients still find a
// place. Within a share, connections belong to groups (ConnectionPeer): an
// address for other computers, the user owning the client's socket for this
// one, since every local program can use any loopback address. A group
// holds at most `perGroup` places of its share.
//
// A connection is between requests (kept alive, no request under way), has
// a request arriving (since it opened, or since its request began), or is
// being answered. Where a place must be taken, it goes by this order:
//  1. the one that has waited longest between requests;
//  2. the one whose request line arrived longest ago without the rest, if
//     that is more than about a second (real clients send a request whole
//     at once: that one is stalled);
//  3. the one that has kept the server busy longest, if that is more than
//     about a second, whatever its requests are (writes and refused ones
//     alike): a client that pipelines requests and reads their answers
//     slowly always has an answer going, and must not hold its place by
//     that. The time a connection waits between requests is taken off its
//     busy time, so a client that asks now and then never counts as busy,
//     while the instant a pipelining client spends between two requests
//     takes off next to nothing, and short pauses now and then do not keep
//     a client that is busy most of the time. A connection the server has
//     not read a request line from counts as busy since it opened: on a
//     slow server a client that sent its request whole may wait that long
//     to be read, and must not go before one that kept the server busy
//     longer;
//  4. the oldest whose request line arrived but not the rest;
//  5. the oldest the server has not read a request line from. The server
//     starts every connection handed to it since it last looked before it
//     reads any of them, so under a flood a client that sent its request
//     whole (the shutdown agent's fresh connection) may not have been read
//     yet: it goes last.
// By that order alone a connection being answered is never taken in its
// first second of being busy: that second lets the answer of a write (a
// cancel refused, a policy stored) reach a caller who reads it. A clock per
// answer would not do: a client that reads a little more often than once a
// second keeps each of its answers younger than that.
//
// A newcomer whose share is full:
// - when its group is at its cap: a user of this computer takes a place of
//   its own group by the order up to its fourth step; when none is
//   takeable so, the one of its group whose request was read that has been
//   busy longest, however young; and one not read yet only when nothing
//   else is left. It is never refused. The connections whose owner is not
//   shown are no one user but many: that group takes a place of its own by
//   the order up to its fourth step only, keeps the first second of its
//   answers and its connections not read yet, and is refused otherwise, so
//   that one user's flood there cuts no other user's answer. Every program of one user is one
//   group (every root program is one user), so no program may keep another
//   of its user out by holding every place of the user with young answers
//   or with connections that reconnect at once: the library starts a
//   burst of connections before it reads any of them, and by the fifth
//   step a flood's next newcomer would take a fresh request of another
//   program before the server came to it. The price falls on that user's
//   own answers only, which under its own flood may be cut in flight.
//   Another computer is refused;
// - when its group holds none, or at least two fewer than the busiest
//   group of its share, is never refused: it takes a place of a busiest
//   group by the order, and when none of theirs is takeable by it (every
//   one an answer in its first second), the one of theirs that has been
//   busy longest, however young. So no group can keep another out by
//   holding every place with young answers, however it shapes its
//   connections; the price is that under such a flood an answer of a
//   busiest group may be cut in flight;
// - when its group holds places and is within one of the busiest: another
//   computer is refused, and a user of this computer takes a place of its
//   own group as at its cap. Taking one from another group would just swap
//   the two: a flood from several groups that share the places unevenly
//   would swap them among its groups as fast as they became takeable, and
//   leave none for others; a place of its own changes no group's count.
//
// A connection parked while its owner is judged (see HttpServer) does not
// keep the server busy: its busy time stands still until it is answered,
// and it is taken only when a newcomer that is never refused finds nothing
// else to take, the oldest parked first.
//
// Not synchronised: the server calls it from its one event thread.
class ConnectionQuota {
public:
    using Clock = std::chrono::steady_clock;
    // A connection's handle for the server, never reused while open.
    using Id = std::uintptr_t;

    // The places of one share, and of one group within it.
    struct Share {
        unsigned int places;
        unsigned int perGroup;
    };
    struct Limits {
        Share local;
        Share remote;
    };

    enum class Phase { BetweenRequests, RequestArriving, Answering, Parked };

    // What to do with a newcomer.
    struct Admission {
        bool admitted = false;
        // The connection that must give its place first, if any.
        std::optional<Id> evicted;
    };

    explicit ConnectionQuota(Limits limits);

    Admission admit(const ConnectionPeer& peer, Clock::time_point now) const;

    // A connection the server took; its request is arriving from now on.
    void opened(Id id, const ConnectionPeer& peer, Clock::time_point now);
    // The request line arrived: a kept-alive connection's next request
    // begins now; a new connection's keeps the time it opened.
    void requestBegins(Id id, Clock::time_point now);
    // The request is whole and the answer is under way; after a park, from
    // `now` on, its park taken off its busy time.
    void answering(Id id, Clock::time_point now = {});
    // The request is whole and waits for something else than the server.
    void parked(Id id, Clock::time_point now);
    // The answer has left, or the request ended without one.
    void answered(Id id, Clock::time_point now);
    // Gives the place back; nothing for a connection no longer counted.
    void closed(Id id);

    unsigned int localConnections() const { return fHeld[LOCAL]; }
    unsigned int remoteConnections() const { return fHeld[REMOTE]; }

private:
    struct Connection {
        ConnectionPeer peer;
        Phase phase;
        Clock::time_point since;
        // While it is busy, now less this is how long it has kept the
        // server busy, less the time it waited between requests.
        Clock::time_point busySince;
        // Its request line arrived (only while RequestArriving).
        bool requestLineRead = false;
    };

    // The places a group may lose, among those `belongs` accepts: the
    // first by the order above up to its fourth step, the oldest not read
    // yet (its fifth), the one busy longest however young, the one busy
    // longest however young among those whose request was read, and the
    // one parked longest.
    struct Takeable {
        std::optional<Id> beforeUnread;
        std::optional<Id> unread;
        std::optional<Id> busyLongest;
        std::optional<Id> busyReadLongest;
        std::optional<Id> parked;
    };
    template <typename Belongs>
    Takeable takeable(Belongs belongs, Clock::time_point now) const;
    unsigned int heldBy(const ConnectionPeer& group) const;
    unsigned int busiestGroup(bool thisComputer) const;
    const Share& shareOf(const ConnectionPeer& peer) const { return peer.thisComputer ? fLimits.local : fLimits.remote; }

    // A request arriving longer than this is a stalled one.
    static constexpr std::chrono::seconds STALLED_REQUEST{1};
    // A connection busy longer than this may give its place.
    static constexpr std::chrono::seconds LONG_BUSY{1};
    static constexpr int LOCAL = 0;
    static constexpr int REMOTE = 1;

    Limits fLimits;
    std::map<Id, Connection> fConnections;
    std::map<ConnectionPeer, unsigned int> fPerGroup;
    unsigned int fHeld[2] = {0, 0};
};

}  // namespace qel
