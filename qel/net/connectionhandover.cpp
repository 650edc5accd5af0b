/*
 * Tracks connections the accepting thread handed to the library but the event thread has not
 * started, plus a count of those being served, under one mutex because both threads call it. The
 * accepting thread asks hasRoom(), records with handing() and removes refusals with notTaken();
 * the event thread's started() moves a connection from handed to served and closed() ends it. Room
 * runs out when perBatch records wait or when served and handed reach the library limit; once
 * hasRoom() found none, the first started() or closed() that frees room calls roomAgain.
 */
#include "qel/net/connectionhandover.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <utility>

#include "qel/appguard.h"

namespace qel {

std::string addressText(const sockaddr* peer)
{
    // Starts empty so a null address or another family gives empty text; INET6_ADDRSTRLEN fits
    // IPv4 text too.
    char text[INET6_ADDRSTRLEN] = "";
    if (peer && peer->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(peer)->sin_addr, text, sizeof(text));
    else if (peer && peer->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(peer)->sin6_addr, text, sizeof(text));
    return text;
}

ConnectionHandover::ConnectionHandover(unsigned int libraryLimit, unsigned int perBatch,
                                       std::function<void()> roomAgain)
    : fLibraryLimit(libraryLimit), fPerBatch(perBatch), fRoomAgain(std::move(roomAgain))
{
}

bool ConnectionHandover::fullLocked() const
{
    // With perBatch 10 and a limit of 100, 90 served and 10 handed is full, and so are 10 handed
    // alone.
    return fHanded.size() >= fPerBatch || fServed + fHanded.size() >= fLibraryLimit;
}

void ConnectionHandover::roomAgainLocked()
{
    // fRoomAwaited is cleared here, so one full spell gives one wake-up.
    if (fRoomAwaited && !fullLocked()) {
        fRoomAwaited = false;
        fRoomAgain();
    }
}

bool ConnectionHandover::hasRoom(Clock::time_point now)
{
    std::lock_guard<std::mutex> guard(fLock);
    // Records older than DROPPED_AFTER stop counting before room is judged; the map is keyed by
    // socket, so each is checked.
    for (auto record = fHanded.begin(); record != fHanded.end();) {
        if (now - record->second.since >= DROPPED_AFTER)
            record = fHanded.erase(record);
        else
            ++record;
    }
    fRoomAwaited = fullLocked();
    return !fRoomAwaited;
}

std::optional<ConnectionHandover::Clock::time_point> ConnectionHandover::nextDropped()
{
    std::lock_guard<std::mutex> guard(fLock);
    if (fHanded.empty())
        return std::nullopt;
    const auto oldest = std::min_element(fHanded.begin(), fHanded.end(), [](const auto& a, const auto& b) {
        return a.second.since < b.second.since;
    });
    return oldest->second.since + DROPPED_AFTER;
}

void ConnectionHandover::handing(int socket, Handed handed, Clock::time_point now)
{
    std::lock_guard<std::mutex> guard(fLock);
    // A socket number reused after the library closed an unstarted connection replaces the stale
    // record.
    fHanded.insert_or_assign(socket, Record{std::move(handed), now});
}

void ConnectionHandover::notTaken(int socket)
{
    std::lock_guard<std::mutex> guard(fLock);
    fHanded.erase(socket);
}

std::optional<ConnectionPeer> ConnectionHandover::started(int socket, const std::string& address)
{
    std::lock_guard<std::mutex> guard(fLock);
    // Counted as served even without a matching record, since the library serves it either way.
    ++fServed;
    std::optional<ConnectionPeer> peer;
    const auto found = fHanded.find(socket);
    if (found != fHanded.end()) {
        // A record left by an earlier connection on the same socket number has another address and
        // gives no group.
        if (found->second.handed.address == address)
            peer = std::move(found->second.handed.peer);
        fHanded.erase(found);
    }
    roomAgainLocked();
    return peer;
}

void ConnectionHandover::closed()
{
    std::lock_guard<std::mutex> guard(fLock);
    // Never below zero, even when closed() comes more often than started().
    if (fServed > 0)
        --fServed;
    roomAgainLocked();
}

}  // namespace qel
