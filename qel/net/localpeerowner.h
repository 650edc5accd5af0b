#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>

#include "qel/filedescriptor.h"

namespace qel {

// Asks the kernel which user owns the other end of a TCP connection whose
// two ends are both on this computer: the user whose program created the
// client's socket, as `ss -e` shows it. The question goes over a
// NETLINK_SOCK_DIAG socket for the one socket whose own end is the peer's
// address and port and whose far end is the connection's own (getsockname
// and getpeername of the connection); no privilege is needed, and the
// kernel answers within the send, so the caller never waits.
//
// The answer is believed only when it names a live socket (its inode is not
// 0: a client that closed or was orphaned answers uid 0 with inode 0), in a
// state that is not LISTEN, TIME_WAIT or SYN_RECV (with no socket left, a
// listener on the client's port answers in its place), with the very
// address pair asked (a client on an IPv6 socket to a mapped IPv4 address
// answers with the mapped form). Otherwise, or when anything fails, the
// owner is not shown: nothing. The owner is the socket's creator: a socket
// passed to another process, or made by a local proxy, stays that user's.
//
// One object keeps one diagnostics socket for all its questions (opening
// one costs as much as the question), made in the constructing thread's
// network namespace, where its lookups run; it is not synchronised: one
// thread asks at a time.
class LocalPeerOwners {
public:
    LocalPeerOwners();
    LocalPeerOwners(const LocalPeerOwners&) = delete;
    LocalPeerOwners& operator=(const LocalPeerOwners&) = delete;

    // The owner of the client's end of `connection`, the server's socket.
    std::optional<uid_t> of(int connection);

private:
    FileDescriptor fDiagnostics;
    std::uint32_t fSequence = 0;
};

}  // namespace qel
