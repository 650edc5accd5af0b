#pragma once

#include <sys/types.h>

#include <optional>

namespace qel {

// Asks the kernel which user owns the other end of a TCP connection whose
// two ends are both on this computer: the user whose program created the
// client's socket, as `ss -e` shows it. The question goes over a
// NETLINK_SOCK_DIAG socket for the one socket whose own end is the peer's
// address and port and whose far end is `connection`'s own (getsockname and
// getpeername of `connection`); no privilege is needed, and the kernel
// answers within the send, so the caller never waits.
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
// Each call uses a socket of its own, so it is safe from any thread; the
// lookup runs in the calling thread's network namespace.
std::optional<uid_t> localPeerOwner(int connection);

}  // namespace qel
