#pragma once

#include <sys/socket.h>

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
// the library starts serving it. It also counts what the library holds, so
// that the accepting thread hands over no more than the library takes:
// past its limit the library would close a newcomer before anyone sees it.
// Safe from both threads.
class ConnectionHandover {
public:
    struct Handed {
        ConnectionPeer peer;
        // The peer's address, as the library will show it.
        std::string address;
    };

    explicit ConnectionHandover(unsigned int libraryLimit) : fLibraryLimit(libraryLimit) {}

    // On the accepting thread.
    // Whether one more connection may be handed over now: what the library
    // serves and what it was handed and has not started stay below its
    // limit. When not, the next closed() says there is room again.
    bool hasRoom();
    // Records a connection about to be handed over, replacing what an
    // earlier connection on the same socket left: the library may drop a
    // connection before starting it, and says nothing of it.
    void handing(int socket, Handed handed);
    // The library did not take the connection (and closed its socket).
    void notTaken(int socket);

    // On the event thread.
    // The library starts serving the connection on the socket: its group,
    // when the record is that connection's (the same peer address).
    std::optional<ConnectionPeer> started(int socket, const std::string& address);
    // The library closed a connection it had started; true when the
    // accepting thread waits for that room.
    bool closed();

private:
    bool fullLocked() const { return fServed + fHanded.size() >= fLibraryLimit; }

    const unsigned int fLibraryLimit;
    std::mutex fLock;
    std::map<int, Handed> fHanded;
    unsigned int fServed = 0;
    bool fRoomAwaited = false;
};

}  // namespace qel
