#pragma once

#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "qel/net/connectionpeer.h"

namespace qel {

// A peer's address as text (IPv4 dotted, IPv6), as the server shows it;
// empty for any other family.
std::string addressText(const sockaddr* peer);

// What the server's accepting thread tells its event thread about each
// connection it hands to the HTTP library, which carries nothing of ours
// with a connection it is given: the connection's group, by socket, until
// the library starts serving it. It also bounds what is handed over:
// - the library closes a connection it is handed, before anyone sees it,
//   once it serves its limit: what it serves and what it was handed and
//   has not started stay below that;
// - the library starts every connection handed to it since it last looked
//   before it reads any, and the quota takes the oldest unread first when
//   a burst of newcomers finds no other place: at most `perBatch` wait to
//   be started, as the library itself accepts at most a few before it
//   reads again.
// Safe from both threads.
class ConnectionHandover {
public:
    using Clock = std::chrono::steady_clock;

    struct Handed {
        ConnectionPeer peer;
        // The peer's address, as the library will show it.
        std::string address;
    };

    // A handed connection the library has not started after this long is
    // one it dropped (it says nothing of those): its record goes.
    static constexpr std::chrono::seconds DROPPED_AFTER{5};

    // `roomAgain` wakes the accepting thread, on the event thread, when
    // there is room again after hasRoom() said there was none.
    ConnectionHandover(unsigned int libraryLimit, unsigned int perBatch, std::function<void()> roomAgain);

    // On the accepting thread.
    // Whether one more connection may be handed over now.
    bool hasRoom(Clock::time_point now);
    // When the oldest record not started counts as dropped, if any.
    std::optional<Clock::time_point> nextDropped();
    // Records a connection about to be handed over, replacing what an
    // earlier connection on the same socket left.
    void handing(int socket, Handed handed, Clock::time_point now);
    // The library did not take the connection (and closed its socket).
    void notTaken(int socket);

    // On the event thread.
    // The library starts serving the connection on the socket: its group,
    // when the record is that connection's (the same peer address).
    std::optional<ConnectionPeer> started(int socket, const std::string& address);
    // The library closed a connection it had started.
    void closed();

private:
    struct Record {
        Handed handed;
        Clock::time_point since;
    };

    bool fullLocked() const;
    // Tells the accepting thread when it waits for room and there is some.
    void roomAgainLocked();

    const unsigned int fLibraryLimit;
    const unsigned int fPerBatch;
    const std::function<void()> fRoomAgain;
    std::mutex fLock;
    std::map<int, Record> fHanded;
    unsigned int fServed = 0;
    bool fRoomAwaited = false;
};

}  // namespace qel
