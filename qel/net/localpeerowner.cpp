#include "qel/net/localpeerowner.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <array>
#include <cstddef>
#include <cstring>

#include "qel/appguard.h"

namespace qel {

namespace {

// One end of a connection in the form the kernel's diagnostics use: the
// port and the address in network order, an IPv4 address in the first
// word of four.
struct End {
    std::uint8_t family = AF_UNSPEC;
    __be16 port = 0;
    std::array<__be32, 4> address{};
};

std::optional<End> endOf(const sockaddr_storage& socketAddress)
{
    End end;
    end.family = static_cast<std::uint8_t>(socketAddress.ss_family);
    if (socketAddress.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(socketAddress);
        end.port = v4.sin_port;
        end.address[0] = v4.sin_addr.s_addr;
        return end;
    }
    if (socketAddress.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(socketAddress);
        end.port = v6.sin6_port;
        std::memcpy(end.address.data(), &v6.sin6_addr, sizeof(v6.sin6_addr));
        return end;
    }
    return std::nullopt;
}

// An address as compared: an IPv4 address mapped into IPv6 is the IPv4
// address itself.
std::array<__be32, 4> comparable(std::uint8_t family, const __be32* address)
{
    const bool mapped = family == AF_INET6 && address[0] == 0 && address[1] == 0 && address[2] == htonl(0xffff);
    if (family == AF_INET || mapped)
        return {mapped ? address[3] : address[0], 0, 0, 0};
    return {address[0], address[1], address[2], address[3]};
}

bool sameEnd(const End& asked, std::uint8_t family, __be16 port, const __be32* address)
{
    return asked.port == port &&
           comparable(asked.family, asked.address.data()) == comparable(family, address);
}

// "Which socket has this pair?", as the kernel reads it.
struct OwnerQuestion {
    nlmsghdr header;
    inet_diag_req_v2 request;
};

// The states in which a socket is no client's live end: a listener answers
// for a port with no socket left, and the others have no owner's program.
bool isLiveClientState(std::uint8_t state)
{
    return state != TCP_LISTEN && state != TCP_TIME_WAIT && state != TCP_SYN_RECV;
}

}  // namespace

LocalPeerOwners::LocalPeerOwners() : fDiagnostics(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {}

std::optional<uid_t> LocalPeerOwners::of(int connection)
{
    sockaddr_storage own{};
    sockaddr_storage peer{};
    socklen_t ownLength = sizeof(own);
    socklen_t peerLength = sizeof(peer);
    if (fDiagnostics.get() < 0 || getsockname(connection, reinterpret_cast<sockaddr*>(&own), &ownLength) != 0 ||
        getpeername(connection, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0)
        return std::nullopt;
    const std::optional<End> server = endOf(own);
    const std::optional<End> client = endOf(peer);
    if (!server || !client || server->family != client->family)
        return std::nullopt;

    OwnerQuestion question{};
    question.header.nlmsg_len = sizeof(question);
    question.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    question.header.nlmsg_flags = NLM_F_REQUEST;
    question.header.nlmsg_seq = ++fSequence;
    question.request.sdiag_family = client->family;
    question.request.sdiag_protocol = IPPROTO_TCP;
    question.request.idiag_states = ~0U;
    // The client's socket: its own end is the peer, its far end this one.
    inet_diag_sockid& id = question.request.id;
    id.idiag_sport = client->port;
    id.idiag_dport = server->port;
    std::memcpy(id.idiag_src, client->address.data(), sizeof(id.idiag_src));
    std::memcpy(id.idiag_dst, server->address.data(), sizeof(id.idiag_dst));
    // Without a cookie to match, both words say so; zero would be a cookie.
    id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(fDiagnostics.get(), &question, sizeof(question), 0, reinterpret_cast<const sockaddr*>(&kernel),
               sizeof(kernel)) != static_cast<ssize_t>(sizeof(question)))
        return std::nullopt;
    // The kernel has answered by the time the send returns: what is not
    // there now never comes. An answer to an earlier question (none is
    // ever left, but the socket lives long) is passed over.
    alignas(nlmsghdr) char answer[8192];
    for (;;) {
        const ssize_t got = recv(fDiagnostics.get(), answer, sizeof(answer), MSG_DONTWAIT);
        if (got <= 0)
            return std::nullopt;
        auto length = static_cast<std::size_t>(got);
        for (auto* message = reinterpret_cast<const nlmsghdr*>(answer); NLMSG_OK(message, length);
             message = NLMSG_NEXT(message, length)) {
            if (message->nlmsg_seq != question.header.nlmsg_seq)
                continue;
            if (message->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
                message->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                return std::nullopt;
            const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(message));
            if (found->idiag_inode != 0 && isLiveClientState(found->idiag_state) &&
                sameEnd(*client, found->idiag_family, found->id.idiag_sport, found->id.idiag_src) &&
                sameEnd(*server, found->idiag_family, found->id.idiag_dport, found->id.idiag_dst))
                return static_cast<uid_t>(found->idiag_uid);
            return std::nullopt;
        }
    }
}

}  // namespace qel
