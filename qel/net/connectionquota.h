#pragma once

#include <sys/socket.h>

#include <map>
#include <optional>
#include <string>

namespace qel {

// Keeps part of an HTTP server's connections for the programs of this
// computer. Connections from other computers may hold at most `remoteShare`
// connections in all and `perRemoteAddress` from one address; the rest of the
// server's connection limit stays free for loopback peers (127.0.0.0/8, ::1,
// ::ffff:127.0.0.0/104), which are never counted here. So however many
// sockets a LAN host opens, the shutdown agent and the other local clients
// still find a free connection.
//
// admits() is asked before a connection is taken; opened() and closed()
// count the connections actually held. Not synchronised: the server calls it
// from its one event thread.
class ConnectionQuota {
public:
    ConnectionQuota(unsigned int remoteShare, unsigned int perRemoteAddress);

    static bool isLoopback(const sockaddr* peer);

    // Whether one more connection from `peer` fits.
    bool admits(const sockaddr* peer) const;
    // Counts a connection the server took; gives the key to hand back to
    // closed(), nothing for a loopback peer.
    std::optional<std::string> opened(const sockaddr* peer);
    void closed(const std::optional<std::string>& key);

    unsigned int remoteConnections() const { return fRemote; }

private:
    unsigned int fRemoteShare;
    unsigned int fPerRemoteAddress;
    unsigned int fRemote = 0;
    std::map<std::string, unsigned int> fPerAddress;
};

}  // namespace qel
