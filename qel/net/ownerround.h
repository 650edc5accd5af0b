#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace qel {

// The two ends of a TCP connection between two programs of this computer,
// as the server's socket shows them (getpeername and getsockname).
struct ConnectionEnds {
    sockaddr_storage client{};
    sockaddr_storage server{};
};

// One round of questions to the kernel's socket diagnostics (a
// NETLINK_SOCK_DIAG socket), all sent in one message, and the reading of
// what the kernel answers; no system call, so that crafted answers can
// stand in for the kernel's.
//
// Each question names the one socket whose own end is the connection's
// client and whose far end is its server, and asks who created it: the
// user whose program made the client's socket, as `ss -e` shows it. A
// socket passed to another process, or made by a local proxy, stays that
// user's.
//
// An answer is believed only when it carries the asked sequence number,
// names a live socket (its inode is not 0: a closed or orphaned client, a
// TIME_WAIT or SYN_RECV socket, answers uid 0 with inode 0) and the very
// address pair asked (with no socket left, a listener on the client's port
// answers in its place, its far end the wildcard; a client on an IPv6
// socket to a mapped IPv4 address answers with the mapped form). The
// socket's state is not looked at: every state with no owner's program
// already fails one of those two checks, so it would never decide alone.
// An answer to the asked sequence number that fails them, or an error
// message for it, settles the question as not shown at once; only another
// sequence number (an answer to an earlier round) is passed over.
class OwnerRound {
public:
    enum class Outcome {
        Answered,
        // The kernel could not queue the answer (its error was EAGAIN or
        // ENOBUFS): the question may be asked again.
        Lost,
    };
    struct Reply {
        std::uint32_t sequence;
        Outcome outcome;
        // Nothing when the kernel did not show a live client's owner.
        std::optional<uid_t> owner;
    };

    // Adds the question about `ends` under `sequence`; false, and nothing
    // added, when the ends are not both IPv4 or both IPv6.
    bool ask(std::uint32_t sequence, const ConnectionEnds& ends);
    // Every question asked, as one message to send.
    const std::vector<char>& message() const { return fMessage; }
    // What one received datagram settles; each question is settled once.
    std::vector<Reply> read(const void* data, std::size_t length);
    // The sequence numbers asked and not settled yet.
    std::vector<std::uint32_t> unsettled() const;
    bool settled() const { return fAsked.empty(); }

private:
    std::vector<char> fMessage;
    std::map<std::uint32_t, ConnectionEnds> fAsked;
};

}  // namespace qel
