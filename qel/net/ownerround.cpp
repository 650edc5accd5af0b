#include "qel/net/ownerround.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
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
    return asked.port == port && comparable(asked.family, asked.address.data()) == comparable(family, address);
}

// "Which socket has this pair?", as the kernel reads it.
struct OwnerQuestion {
    nlmsghdr header;
    inet_diag_req_v2 request;
};

// The owner a diagnostics answer shows for the asked connection, if any.
std::optional<uid_t> ownerShown(const ConnectionEnds& asked, const nlmsghdr& message)
{
    if (message.nlmsg_type != SOCK_DIAG_BY_FAMILY || message.nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
        return std::nullopt;
    const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(&message));
    const std::optional<End> client = endOf(asked.client);
    const std::optional<End> server = endOf(asked.server);
    if (found->idiag_inode != 0 && sameEnd(*client, found->idiag_family, found->id.idiag_sport, found->id.idiag_src) &&
        sameEnd(*server, found->idiag_family, found->id.idiag_dport, found->id.idiag_dst))
        return static_cast<uid_t>(found->idiag_uid);
    return std::nullopt;
}

// Whether an error message says the kernel dropped its answer for want of
// room in the receive buffer, rather than that the question has none.
bool isLostAnswer(const nlmsghdr& message)
{
    if (message.nlmsg_type != NLMSG_ERROR || message.nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr)))
        return false;
    const int error = -static_cast<const nlmsgerr*>(NLMSG_DATA(&message))->error;
    return error == EAGAIN || error == ENOBUFS;
}

}  // namespace

bool OwnerRound::ask(std::uint32_t sequence, const ConnectionEnds& ends)
{
    const std::optional<End> client = endOf(ends.client);
    const std::optional<End> server = endOf(ends.server);
    if (!client || !server || client->family != server->family)
        return false;

    OwnerQuestion question{};
    question.header.nlmsg_len = sizeof(question);
    question.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    question.header.nlmsg_flags = NLM_F_REQUEST;
    question.header.nlmsg_seq = sequence;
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

    const auto* bytes = reinterpret_cast<const char*>(&question);
    fMessage.insert(fMessage.end(), bytes, bytes + sizeof(question));
    fAsked[sequence] = ends;
    return true;
}

std::vector<OwnerRound::Reply> OwnerRound::read(const void* data, std::size_t length)
{
    std::vector<Reply> replies;
    // The kernel's messages are aligned in its buffer; a copy keeps them so
    // whatever the caller's buffer is.
    std::vector<nlmsghdr> aligned((length + sizeof(nlmsghdr) - 1) / sizeof(nlmsghdr));
    std::memcpy(aligned.data(), data, length);
    // Signed, so that an unaligned last message ends the walk.
    auto remaining = static_cast<int>(std::min<std::size_t>(length, INT_MAX));
    for (const nlmsghdr* message = aligned.data(); NLMSG_OK(message, remaining);
         message = NLMSG_NEXT(message, remaining)) {
        const auto asked = fAsked.find(message->nlmsg_seq);
        if (asked == fAsked.end())
            continue;
        if (isLostAnswer(*message))
            replies.push_back({asked->first, Outcome::Lost, std::nullopt});
        else
            replies.push_back({asked->first, Outcome::Answered, ownerShown(asked->second, *message)});
        fAsked.erase(asked);
    }
    return replies;
}

std::vector<std::uint32_t> OwnerRound::unsettled() const
{
    std::vector<std::uint32_t> sequences;
    for (const auto& asked : fAsked)
        sequences.push_back(asked.first);
    return sequences;
}

}  // namespace qel
