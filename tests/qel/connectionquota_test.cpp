// How the HTTP server shares its connections: this computer and other
// computers each have a share, and a newcomer that finds its share full
// takes the place of a connection that does no work, in a fixed order.
#include "qel/net/connectionquota.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using qel::ConnectionPeer;
using qel::ConnectionQuota;
using Phase = ConnectionQuota::Phase;

const ConnectionQuota::Clock::time_point T0{};
// When the newcomers of the tables arrive.
const ConnectionQuota::Clock::time_point NOW = T0 + 2s;
// Programs of this computer, by the user owning their sockets.
const ConnectionPeer LOCAL = ConnectionPeer::ofUser(1000);
const ConnectionPeer ROOT = ConnectionPeer::ofUser(0);
const ConnectionPeer NOBODY = ConnectionPeer::ofUser(65534);
const ConnectionPeer OWNER_NOT_SHOWN = ConnectionPeer::ofUser(std::nullopt);
const ConnectionPeer AGENT = ConnectionPeer::ofPrivilegedPort();

ConnectionPeer remote(const std::string& address) { return ConnectionPeer::otherComputer(address); }

// A connection already held: who from, what it does and since when (it has
// been busy since it opened); an arriving request may have brought its
// request line.
struct Held {
    ConnectionPeer peer;
    Phase phase;
    std::chrono::milliseconds since;
    bool requestLine = false;
};

// The limits the HTTP server runs with.
const ConnectionQuota::Limits SERVER_LIMITS{{128, 64}, {384, 32}};

// Every remote place of the server held by another address, each kept alive
// between requests since 500 ms, but the `longestIdle`-th (from 1), since 100 ms.
std::vector<Held> onePlacePerAddress(unsigned int longestIdle)
{
    std::vector<Held> held;
    for (unsigned int place = 1; place <= SERVER_LIMITS.remote.places; ++place) {
        const std::string address = "10.0." + std::to_string(place / 256) + "." + std::to_string(place % 256);
        held.push_back({remote(address), Phase::BetweenRequests, place == longestIdle ? 100ms : 500ms});
    }
    return held;
}

// A quota holding the connections 1, 2, 3, ... in the order given.
ConnectionQuota holding(ConnectionQuota::Limits limits, const std::vector<Held>& held)
{
    ConnectionQuota quota(limits);
    ConnectionQuota::Id id = 0;
    for (const Held& connection : held) {
        ++id;
        quota.opened(id, connection.peer, T0 + connection.since);
        if (connection.requestLine)
            quota.requestBegins(id, NOW);
        if (connection.phase == Phase::Parked)
            quota.parked(id, T0 + connection.since);
        else if (connection.phase != Phase::RequestArriving)
            quota.answering(id);
        if (connection.phase == Phase::BetweenRequests)
            quota.answered(id, T0 + connection.since);
    }
    return quota;
}

TEST(ConnectionQuota, ThisComputerAndOtherComputersFillTheirOwnSharesAndOneAddressItsCap)
{
    // 2 places for this computer, 4 for others, at most 2 from one address;
    // every connection held is being answered, for less than a second, so
    // no place can be taken.
    const ConnectionQuota::Limits limits{{2, 2}, {4, 2}};
    const auto answering = [](ConnectionPeer peer) { return Held{peer, Phase::Answering, 1500ms}; };
    struct Case {
        const char* what;
        std::vector<Held> held;
        ConnectionPeer newcomer;
        bool admitted;
    };
    const Case cases[] = {
        {"an empty server, this computer", {}, LOCAL, true},
        {"an empty server, another computer", {}, remote("10.0.0.1"), true},
        {"one below the local share", {answering(LOCAL)}, LOCAL, true},
        {"others beside a full local share", {answering(LOCAL), answering(LOCAL)}, remote("10.0.0.1"), true},
        {"one below the cap of an address", {answering(remote("10.0.0.1"))}, remote("10.0.0.1"), true},
        {"at the cap of an address", {answering(remote("10.0.0.1")), answering(remote("10.0.0.1"))},
         remote("10.0.0.1"), false},
        {"another address beside a capped one", {answering(remote("10.0.0.1")), answering(remote("10.0.0.1"))},
         remote("10.0.0.2"), true},
        {"the remote share full, to an address as busy as the busiest",
         {answering(remote("10.0.0.1")), answering(remote("10.0.0.2")), answering(remote("10.0.0.3")),
          answering(remote("10.0.0.4"))},
         remote("10.0.0.1"), false},

        {"this computer beside a full remote share",
         {answering(remote("10.0.0.1")), answering(remote("10.0.0.2")), answering(remote("10.0.0.3")),
          answering(remote("10.0.0.4"))},
         LOCAL, true},
    };
    for (const Case& c : cases) {
        const ConnectionQuota::Admission admission = holding(limits, c.held).admit(c.newcomer, NOW);
        EXPECT_EQ(admission.admitted, c.admitted) << c.what;
        EXPECT_FALSE(admission.evicted.has_value()) << c.what;
    }
}

// A newcomer and what it meets: the connections held are numbered from 1 in
// their order; `evicted` is the one whose place it takes, 0 a refusal and
// ADMITTED an admission that takes no place.
constexpr ConnectionQuota::Id ADMITTED = ~ConnectionQuota::Id{0};
struct AdmissionCase {
    const char* what;
    ConnectionQuota::Limits limits;
    std::vector<Held> held;
    ConnectionPeer newcomer;
    ConnectionQuota::Id evicted;
};

void expectAdmissions(const std::vector<AdmissionCase>& cases)
{
    for (const AdmissionCase& c : cases) {
        const ConnectionQuota::Admission admission = holding(c.limits, c.held).admit(c.newcomer, NOW);
        EXPECT_EQ(admission.admitted, c.evicted != 0) << c.what;
        const ConnectionQuota::Id taken = c.evicted == ADMITTED ? 0 : c.evicted;
        EXPECT_EQ(admission.evicted.value_or(0), taken) << c.what;
    }
}

TEST(ConnectionQuota, ANewcomerTakesThePlaceOfTheConnectionThatDoesLeastWork)
{
    expectAdmissions({
        {"the longest between requests, before any arriving request",
         {{3, 3}, {4, 2}},
         {{LOCAL, Phase::RequestArriving, 0ms}, {LOCAL, Phase::BetweenRequests, 500ms},
          {LOCAL, Phase::BetweenRequests, 200ms}},
         LOCAL,
         3},
        {"else the request arriving longest, once past a second, before one busy longer",
         {{3, 3}, {4, 2}},
         {{LOCAL, Phase::Answering, 0ms}, {LOCAL, Phase::RequestArriving, 500ms},
          {LOCAL, Phase::RequestArriving, 100ms, true}},
         LOCAL,
         3},
        {"one not read yet for more than a second is no stalled request: one busy longer goes first",
         {{3, 3}, {4, 2}},
         {{LOCAL, Phase::Answering, 0ms}, {LOCAL, Phase::RequestArriving, 500ms},
          {LOCAL, Phase::RequestArriving, 1500ms, true}},
         LOCAL,
         1},
        {"one not read yet for more than a second goes by its busy time, before one busy for less",
         {{2, 2}, {4, 2}},
         {{LOCAL, Phase::RequestArriving, 500ms}, {LOCAL, Phase::Answering, 900ms}},
         LOCAL,
         1},
        {"else the oldest whose request line arrived, before an older one not read yet",
         {{2, 2}, {4, 2}},
         {{LOCAL, Phase::RequestArriving, 1200ms}, {LOCAL, Phase::RequestArriving, 1500ms, true}},
         LOCAL,
         2},
        {"else the oldest not read yet",
         {{2, 2}, {4, 2}},
         {{LOCAL, Phase::RequestArriving, 1500ms}, {LOCAL, Phase::RequestArriving, 1200ms}},
         LOCAL,
         2},
        {"else the one busy longest, once past a second, before any request not whole yet",
         {{4, 4}, {4, 2}},
         {{LOCAL, Phase::RequestArriving, 1500ms}, {LOCAL, Phase::RequestArriving, 1500ms, true},
          {LOCAL, Phase::Answering, 800ms}, {LOCAL, Phase::Answering, 200ms}},
         LOCAL,
         4},
        {"by the order, never one answered for less than a second, whatever it asked (a write too), though busy "
         "longer than a request not whole",
         {{2, 2}, {4, 2}},
         {{LOCAL, Phase::Answering, 1200ms}, {LOCAL, Phase::RequestArriving, 1500ms, true}},
         LOCAL,
         2},
        {"changed by design: a user whose answers younger than a second fill the local share takes the one busy "
         "longest",
         {{2, 2}, {4, 2}},
         {{LOCAL, Phase::Answering, 1500ms}, {LOCAL, Phase::Answering, 1200ms}},
         LOCAL,
         2},
        {"one answered for more than a second, whatever it asked (a write too), before requests not whole yet",
         {{3, 3}, {4, 2}},
         {{LOCAL, Phase::RequestArriving, 1500ms}, {LOCAL, Phase::RequestArriving, 1500ms, true},
          {LOCAL, Phase::Answering, 900ms}},
         LOCAL,
         3},
        {"changed by design: other computers' connections are not this computer's to take, a user at its cap "
         "takes its own young answer instead",
         {{1, 1}, {4, 2}},
         {{LOCAL, Phase::Answering, 1500ms}, {remote("10.0.0.1"), Phase::BetweenRequests, 0ms}},
         LOCAL,
         1},
        {"a less busy address takes a place of the busiest",
         {{1, 1}, {4, 4}},
         {{remote("10.0.0.1"), Phase::RequestArriving, 0ms}, {remote("10.0.0.2"), Phase::RequestArriving, 0ms},
          {remote("10.0.0.2"), Phase::RequestArriving, 100ms}, {remote("10.0.0.2"), Phase::Answering, 0ms}},
         remote("10.0.0.3"),
         2},
        {"by the same order within the busiest address",
         {{1, 1}, {4, 4}},
         {{remote("10.0.0.1"), Phase::BetweenRequests, 0ms}, {remote("10.0.0.2"), Phase::RequestArriving, 0ms},
          {remote("10.0.0.2"), Phase::BetweenRequests, 900ms}, {remote("10.0.0.2"), Phase::Answering, 0ms}},
         remote("10.0.0.1"),
         3},
        {"among equally busy addresses, the best place of any",
         {{1, 1}, {4, 4}},
         {{remote("10.0.0.1"), Phase::RequestArriving, 0ms}, {remote("10.0.0.1"), Phase::Answering, 0ms},
          {remote("10.0.0.2"), Phase::Answering, 0ms}, {remote("10.0.0.2"), Phase::BetweenRequests, 900ms}},
         remote("10.0.0.3"),
         4},
        {"an address as busy as the busiest is refused",
         {{1, 1}, {4, 4}},
         {{remote("10.0.0.1"), Phase::RequestArriving, 0ms}, {remote("10.0.0.1"), Phase::RequestArriving, 0ms},
          {remote("10.0.0.2"), Phase::RequestArriving, 0ms}, {remote("10.0.0.2"), Phase::RequestArriving, 0ms}},
         remote("10.0.0.1"),
         0},
        {"an address one place below the busiest is refused: taking one would only swap the two",
         {{1, 1}, {3, 4}},
         {{remote("10.0.0.1"), Phase::BetweenRequests, 0ms}, {remote("10.0.0.2"), Phase::BetweenRequests, 0ms},
          {remote("10.0.0.2"), Phase::BetweenRequests, 0ms}},
         remote("10.0.0.1"),
         0},
        {"the busiest address's connection busy longest",
         {{1, 1}, {4, 4}},
         {{remote("10.0.0.1"), Phase::Answering, 0ms}, {remote("10.0.0.2"), Phase::Answering, 500ms},
          {remote("10.0.0.2"), Phase::Answering, 200ms}, {remote("10.0.0.2"), Phase::Answering, 1500ms}},
         remote("10.0.0.3"),
         3},
        {"changed by design: a busiest address with nothing takeable by the order gives a newcomer holding none "
         "its connection busy longest, however young",
         {{1, 1}, {4, 4}},
         {{remote("10.0.0.1"), Phase::BetweenRequests, 0ms}, {remote("10.0.0.2"), Phase::Answering, 1500ms},
          {remote("10.0.0.2"), Phase::Answering, 1500ms}, {remote("10.0.0.2"), Phase::Answering, 1200ms}},
         remote("10.0.0.3"),
         4},
        {"an address holding none takes the longest idle place when every address holds one",
         SERVER_LIMITS,
         onePlacePerAddress(200),
         remote("10.1.0.1"),
         200},
        {"an address holding one is refused when every address holds one",
         SERVER_LIMITS,
         onePlacePerAddress(200),
         remote("10.0.0.7"),
         0},
        {"a flood from several addresses takes none of its own places",
         {{1, 1}, {5, 4}},
         {{remote("10.0.0.1"), Phase::BetweenRequests, 0ms}, {remote("10.0.0.1"), Phase::BetweenRequests, 0ms},
          {remote("10.0.0.1"), Phase::BetweenRequests, 0ms}, {remote("10.0.0.2"), Phase::BetweenRequests, 0ms},
          {remote("10.0.0.2"), Phase::BetweenRequests, 0ms}},
         remote("10.0.0.2"),
         0},
        {"this computer's connections are not other computers' to take",
         {{2, 2}, {2, 2}},
         {{LOCAL, Phase::BetweenRequests, 0ms}, {remote("10.0.0.1"), Phase::Answering, 1500ms},
          {remote("10.0.0.1"), Phase::Answering, 1500ms}},
         remote("10.0.0.1"),
         0},
    });
}

// `count` connections of the peer, each being answered since `since`
// (younger than a second at NOW from 1001 ms on).
std::vector<Held> answers(const ConnectionPeer& peer, unsigned int count, std::chrono::milliseconds since = 1500ms)
{
    return std::vector<Held>(count, Held{peer, Phase::Answering, since});
}

template <class T>
std::vector<T> operator+(std::vector<T> first, const std::vector<T>& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// Every LAN address of `count` holding `each` young answers, the first one's
// first since 1100 ms, the others since 1500 ms.
std::vector<Held> youngAnswersFrom(unsigned int count, unsigned int each)
{
    std::vector<Held> held;
    for (unsigned int host = 1; host <= count; ++host)
        held = held + answers(remote("10.0.1." + std::to_string(host)), each);
    held.front().since = 1100ms;
    return held;
}

// This computer's places are shared by the user that owns each connection,
// as other computers' are by address, and a group holding far fewer than the
// busiest is never refused, however young the busiest group's answers are:
// how a program shapes its connections cannot keep another user, or another
// address, out.
TEST(ConnectionQuota, PlacesAreSharedByGroupAndOneHoldingFarFewerThanTheBusiestIsNeverRefused)
{
    expectAdmissions({
        {"another user finds a place beside a user at its cap",
         {{4, 2}, {4, 2}},
         answers(NOBODY, 2),
         ROOT,
         ADMITTED},
        {"a user at its cap takes a place of its own by the order, though the share has room",
         {{4, 2}, {4, 2}},
         answers(LOCAL, 1) + std::vector<Held>{{LOCAL, Phase::BetweenRequests, 1800ms}},
         LOCAL,
         2},
        {"changed by design: a user at its cap whose places are all young answers takes the one busy longest, "
         "though the share has room",
         {{4, 2}, {4, 2}},
         answers(LOCAL, 1, 1200ms) + answers(LOCAL, 1, 1100ms) + answers(NOBODY, 1, 0ms),
         LOCAL,
         2},
        {"a user at its cap takes none of another user's places, however long they were busy",
         {{4, 2}, {4, 2}},
         answers(NOBODY, 2, 0ms) + answers(LOCAL, 2),
         LOCAL,
         3},
        {"a user at its cap whose 64 places are all young answers takes the one busy longest",
         SERVER_LIMITS,
         answers(ROOT, 40) + answers(ROOT, 1, 1100ms) + answers(ROOT, 23) + answers(NOBODY, 64, 1050ms),
         ROOT,
         41},
        {"changed by design: a user at its cap takes its own answer busy longest, however young, before its "
         "own connection not read yet (a fresh request the server has not come to)",
         {{4, 2}, {4, 2}},
         answers(ROOT, 1, 1500ms) + std::vector<Held>{{ROOT, Phase::RequestArriving, 1200ms}},
         ROOT,
         1},
        {"a user at its cap takes its own oldest connection not read yet when nothing else is left",
         {{4, 2}, {4, 2}},
         std::vector<Held>{{ROOT, Phase::RequestArriving, 1500ms}, {ROOT, Phase::RequestArriving, 1200ms}},
         ROOT,
         2},
        {"the shutdown agent's group at its cap takes its own place, never root's",
         {{4, 2}, {4, 2}},
         answers(ROOT, 2, 0ms) + answers(AGENT, 1, 1200ms) + answers(AGENT, 1, 1100ms),
         AGENT,
         4},
        {"another computer at its cap stays refused, its places all young answers",
         {{4, 2}, {4, 2}},
         answers(remote("10.0.0.1"), 1, 1200ms) + answers(remote("10.0.0.1"), 1, 1100ms),
         remote("10.0.0.1"),
         0},
        {"connections whose owner is not shown are a group of their own, never counted with root's",
         {{4, 2}, {4, 2}},
         answers(ROOT, 2),
         OWNER_NOT_SHOWN,
         ADMITTED},
        {"root holds its own cap beside the connections whose owner is not shown",
         {{4, 2}, {4, 2}},
         answers(OWNER_NOT_SHOWN, 2),
         ROOT,
         ADMITTED},
        {"a newcomer of another user takes the busiest's answer busy longest when two users hold every local "
         "place with young answers",
         SERVER_LIMITS,
         answers(NOBODY, 64) + answers(LOCAL, 63) + answers(LOCAL, 1, 1100ms),
         ROOT,
         128},
        {"a user two fewer than the busiest takes a place of the busiest, however young",
         {{5, 5}, {4, 2}},
         answers(NOBODY, 2) + answers(NOBODY, 1, 1200ms) + answers(LOCAL, 1, 1100ms) + answers(ROOT, 1),
         ROOT,
         3},
        {"changed by design: a user within one of the busiest takes a place of its own, not of the busiest",
         {{5, 5}, {4, 2}},
         answers(NOBODY, 3, 0ms) + answers(ROOT, 1) + answers(ROOT, 1, 1100ms),
         ROOT,
         5},
        {"a newcomer holding none takes the busiest-longest of 12 addresses whose 384 connections are all "
         "younger than a second",
         SERVER_LIMITS,
         youngAnswersFrom(12, 32),
         remote("10.0.1.13"),
         1},
        {"an address of the 12 is refused",
         SERVER_LIMITS,
         youngAnswersFrom(12, 32),
         remote("10.0.1.2"),
         0},
        {"an address at its cap is refused, though the share has room and it holds an idle place",
         {{4, 2}, {4, 2}},
         {{remote("10.0.0.1"), Phase::BetweenRequests, 0ms}, {remote("10.0.0.1"), Phase::BetweenRequests, 0ms}},
         remote("10.0.0.1"),
         0},
    });
}

// The group of owners not shown is many users: one of them may not cut
// another's young answer or fresh request, so at its cap, or within one of
// the busiest, it takes only what the order gives and is refused otherwise.
TEST(ConnectionQuota, TheOwnersNotShownAreManyUsersAndKeepTheFirstSecondOfTheirAnswers)
{
    expectAdmissions({
        {"at their cap, every place a young answer: refused, none cut",
         {{4, 2}, {4, 2}},
         answers(OWNER_NOT_SHOWN, 1, 1200ms) + answers(OWNER_NOT_SHOWN, 1, 1100ms),
         OWNER_NOT_SHOWN,
         0},
        {"at their cap, fresh connections not read yet are kept: refused",
         {{4, 2}, {4, 2}},
         std::vector<Held>{{OWNER_NOT_SHOWN, Phase::RequestArriving, 1500ms},
                           {OWNER_NOT_SHOWN, Phase::RequestArriving, 1200ms}},
         OWNER_NOT_SHOWN,
         0},
        {"at their cap, their own place between requests is taken",
         {{4, 2}, {4, 2}},
         answers(OWNER_NOT_SHOWN, 1, 1200ms) + std::vector<Held>{{OWNER_NOT_SHOWN, Phase::BetweenRequests, 1800ms}},
         OWNER_NOT_SHOWN,
         2},
        {"at their cap, their own answer busy for more than a second is taken",
         {{4, 2}, {4, 2}},
         answers(OWNER_NOT_SHOWN, 1, 1500ms) + answers(OWNER_NOT_SHOWN, 1, 500ms),
         OWNER_NOT_SHOWN,
         2},
        {"within one of the busiest, their places young answers: refused",
         {{5, 5}, {4, 2}},
         answers(NOBODY, 3, 0ms) + answers(OWNER_NOT_SHOWN, 2, 1500ms),
         OWNER_NOT_SHOWN,
         0},
        {"holding none beside a busiest user of young answers, still never refused",
         {{4, 4}, {4, 2}},
         answers(NOBODY, 4, 1500ms),
         OWNER_NOT_SHOWN,
         1},
    });
}

// A connection parked while its owner is judged does not keep the server
// busy: it goes after every other, and its park is not busy time.
TEST(ConnectionQuota, AParkedConnectionIsTakenLastAndItsParkIsNoBusyTime)
{
    const auto parked = [](const ConnectionPeer& peer, std::chrono::milliseconds since) {
        return std::vector<Held>{{peer, Phase::Parked, since}};
    };
    expectAdmissions({
        {"a user at its cap takes its own young answer before its connection parked long ago",
         {{4, 2}, {4, 2}},
         parked(ROOT, 0ms) + answers(ROOT, 1, 1500ms),
         ROOT,
         2},
        {"a user at its cap with nothing but parked places takes the one parked longest",
         {{4, 2}, {4, 2}},
         parked(ROOT, 500ms) + parked(ROOT, 0ms),
         ROOT,
         2},
        {"the owners not shown never take a parked place",
         {{4, 2}, {4, 2}},
         parked(OWNER_NOT_SHOWN, 0ms) + parked(OWNER_NOT_SHOWN, 0ms),
         OWNER_NOT_SHOWN,
         0},
        {"a user holding none takes the busiest's young answer before its parked ones",
         {{4, 4}, {4, 2}},
         parked(NOBODY, 0ms) + parked(NOBODY, 0ms) + parked(NOBODY, 0ms) + answers(NOBODY, 1, 1500ms),
         ROOT,
         4},
        {"a user holding none takes the busiest's parked one when nothing else is left",
         {{4, 4}, {4, 2}},
         parked(NOBODY, 500ms) + parked(NOBODY, 0ms) + parked(NOBODY, 800ms) + parked(NOBODY, 800ms),
         ROOT,
         2},
    });

    // Parked for 5 s, then answered: half a second later it has been busy
    // 0.6 s, so a fresh connection not read yet goes first.
    ConnectionQuota quota({{2, 2}, {1, 1}});
    quota.opened(1, LOCAL, T0);
    quota.requestBegins(1, T0);
    quota.parked(1, T0 + 100ms);
    quota.answering(1, T0 + 5s);
    quota.opened(2, LOCAL, T0 + 5s);
    EXPECT_EQ(quota.admit(NOBODY, T0 + 5500ms).evicted, std::optional<ConnectionQuota::Id>(2));
    EXPECT_EQ(quota.admit(NOBODY, T0 + 6100ms).evicted, std::optional<ConnectionQuota::Id>(1));
}

// One connection pipelines requests and reads their answers slowly: between
// two answers it is between requests for an instant. Another asks now and
// then, and its answers take a few ms. A third is busy most of the time with
// short pauses between its requests.
TEST(ConnectionQuota, WaitsBetweenRequestsAreTakenOffTheTimeAConnectionKeepsTheServerBusy)
{
    constexpr ConnectionQuota::Id PIPELINING = 1;
    constexpr ConnectionQuota::Id ASKS_NOW_AND_THEN = 2;
    constexpr ConnectionQuota::Id PAUSES_SHORTLY = 3;
    ConnectionQuota quota({{3, 3}, {1, 1}});
    for (ConnectionQuota::Id id : {PIPELINING, ASKS_NOW_AND_THEN, PAUSES_SHORTLY})
        quota.opened(id, LOCAL, T0);
    const auto begins = [&](ConnectionQuota::Id id, ConnectionQuota::Clock::time_point at) {
        quota.requestBegins(id, at);
        quota.answering(id);
    };
    for (auto start = T0; start < T0 + 10s; start += 100ms) {
        begins(PIPELINING, start);
        quota.answered(PIPELINING, start + 100ms - 1us);
        begins(ASKS_NOW_AND_THEN, start);
        quota.answered(ASKS_NOW_AND_THEN, start + 5ms);
        begins(PAUSES_SHORTLY, start);
        quota.answered(PAUSES_SHORTLY, start + 90ms);
    }
    const auto at = T0 + 10s;
    begins(PIPELINING, at);
    begins(ASKS_NOW_AND_THEN, at);
    begins(PAUSES_SHORTLY, at);
    // Another user's newcomers take the places, and this user connects again
    // at once for each it loses: connections the server has not read yet.
    const auto replace = [&](ConnectionQuota::Id taken, ConnectionQuota::Id newcomer) {
        quota.closed(taken);
        quota.opened(newcomer, LOCAL, at);
    };
    // Pipelined requests with an instant between them keep it busy.
    EXPECT_EQ(quota.admit(NOBODY, at).evicted, std::optional<ConnectionQuota::Id>(PIPELINING));
    replace(PIPELINING, 4);
    // Pauses shorter than its work do not keep it from being taken.
    EXPECT_EQ(quota.admit(NOBODY, at).evicted, std::optional<ConnectionQuota::Id>(PAUSES_SHORTLY));
    replace(PAUSES_SHORTLY, 5);
    EXPECT_EQ(quota.admit(NOBODY, at + 500ms).evicted, std::optional<ConnectionQuota::Id>(4))
        << "a client that asks now and then keeps its place: a newcomer not read yet goes first";
}

// A pipelined request arriving after more than a second of answers on its
// connection: that connection goes before a fresh one whose request line
// arrived earlier.
TEST(ConnectionQuota, ARequestArrivingOnAConnectionBusyPastASecondGoesBeforeAFreshOne)
{
    ConnectionQuota quota({{2, 2}, {1, 1}});
    quota.opened(1, LOCAL, T0);
    quota.answering(1);
    quota.opened(2, LOCAL, T0 + 1400ms);
    quota.requestBegins(2, T0 + 1400ms);
    quota.answered(1, T0 + 1500ms);
    quota.requestBegins(1, T0 + 1500ms);
    EXPECT_EQ(quota.admit(LOCAL, T0 + 1600ms).evicted, std::optional<ConnectionQuota::Id>(1));
}

// Whatever it asked (a cancel, a policy), by the order an answer keeps its
// connection's place for its first second of being busy only: a client that
// reads its answers slowly must not hold the place by keeping one going.
// Within that second even a fresh connection not read yet goes first, when
// another user's newcomer takes the place.
TEST(ConnectionQuota, AnAnswerKeepsItsConnectionsPlaceForItsFirstSecondOfBeingBusyOnly)
{
    ConnectionQuota quota({{2, 2}, {1, 1}});
    quota.opened(1, LOCAL, T0);
    quota.answering(1);
    quota.opened(2, LOCAL, T0 + 500ms);
    EXPECT_EQ(quota.admit(NOBODY, T0 + 900ms).evicted, std::optional<ConnectionQuota::Id>(2));
    EXPECT_EQ(quota.admit(NOBODY, T0 + 1100ms).evicted, std::optional<ConnectionQuota::Id>(1));
    EXPECT_EQ(quota.admit(NOBODY, T0 + 1h).evicted, std::optional<ConnectionQuota::Id>(1));
}

TEST(ConnectionQuota, AKeptAliveConnectionsNextRequestArrivesFromItsRequestLineAndAClosedOneGivesItsPlaceBack)
{
    ConnectionQuota quota({{2, 2}, {1, 1}});
    quota.opened(1, LOCAL, T0);
    quota.answering(1);
    quota.answered(1, T0 + 1s);
    quota.opened(2, LOCAL, T0 + 2s);
    quota.answering(2);
    quota.answered(2, T0 + 3s);
    // The longest idle goes first, until its next request begins.
    EXPECT_EQ(quota.admit(LOCAL, T0 + 10s).evicted, std::optional<ConnectionQuota::Id>(1));
    quota.requestBegins(1, T0 + 4s);
    EXPECT_EQ(quota.admit(LOCAL, T0 + 10s).evicted, std::optional<ConnectionQuota::Id>(2));
    // A request already arriving keeps the time it began.
    quota.requestBegins(1, T0 + 9s);
    quota.answering(2);
    EXPECT_EQ(quota.admit(LOCAL, T0 + 10s).evicted, std::optional<ConnectionQuota::Id>(1));

    quota.closed(1);
    EXPECT_EQ(quota.localConnections(), 1u);
    EXPECT_TRUE(quota.admit(LOCAL, T0 + 10s).admitted);
    EXPECT_FALSE(quota.admit(LOCAL, T0 + 10s).evicted.has_value());
    // Closing again, or a connection never counted, changes nothing.
    quota.closed(1);
    quota.closed(7);
    EXPECT_EQ(quota.localConnections(), 1u);

    quota.opened(3, remote("10.0.0.1"), T0);
    EXPECT_EQ(quota.remoteConnections(), 1u);
    EXPECT_FALSE(quota.admit(remote("10.0.0.1"), T0 + 10s).admitted);
    quota.closed(3);
    EXPECT_EQ(quota.remoteConnections(), 0u);
    EXPECT_TRUE(quota.admit(remote("10.0.0.1"), T0 + 10s).admitted);
}

}  // namespace
