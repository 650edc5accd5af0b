#include "qel/net/localroute.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cstddef>
#include <cstring>

#include "qel/appguard.h"
#include "qel/filedescriptor.h"

namespace qel {

namespace {

constexpr std::size_t IPV4_BYTES = 4;
constexpr std::size_t IPV6_BYTES = 16;
// The kernel answers a route request before the request's send returns;
// this bounds the wait should it ever not.
constexpr long ANSWER_WAIT_MICROSECONDS = 500 * 1000;

// "How do you route to this address?", as the kernel reads it: the
// request's header, the route message, and the destination attribute.
struct RouteQuestion {
    nlmsghdr header;
    rtmsg route;
    rtattr destination;
    unsigned char address[IPV6_BYTES];
};
static_assert(offsetof(RouteQuestion, route) == NLMSG_HDRLEN, "the route message follows the header");
static_assert(offsetof(RouteQuestion, destination) == NLMSG_LENGTH(sizeof(rtmsg)), "the attribute follows it");
static_assert(offsetof(RouteQuestion, address) == offsetof(RouteQuestion, destination) + RTA_LENGTH(0),
              "the address is the attribute's data");

// The type of the route the kernel's answer gives; RTN_UNSPEC when it gives
// none (no route: an error message) or the answer cannot be read.
unsigned char routeType(const char* answer, std::size_t length)
{
    for (auto* message = reinterpret_cast<const nlmsghdr*>(answer); NLMSG_OK(message, length);
         message = NLMSG_NEXT(message, length)) {
        if (message->nlmsg_type == RTM_NEWROUTE &&
            message->nlmsg_len >= NLMSG_LENGTH(sizeof(rtmsg)))
            return static_cast<const rtmsg*>(NLMSG_DATA(message))->rtm_type;
    }
    return RTN_UNSPEC;
}

}  // namespace

std::optional<bool> routeIsLocal(const std::string& address)
{
    if (address.size() != IPV4_BYTES && address.size() != IPV6_BYTES)
        return false;
    const FileDescriptor route(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    const timeval wait{0, ANSWER_WAIT_MICROSECONDS};
    if (route.get() < 0 || setsockopt(route.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait)) != 0)
        return std::nullopt;

    RouteQuestion question{};
    question.header.nlmsg_len = static_cast<__u32>(offsetof(RouteQuestion, address) + address.size());
    question.header.nlmsg_type = RTM_GETROUTE;
    question.header.nlmsg_flags = NLM_F_REQUEST;
    question.header.nlmsg_seq = 1;
    question.route.rtm_family = address.size() == IPV4_BYTES ? AF_INET : AF_INET6;
    question.route.rtm_dst_len = static_cast<unsigned char>(address.size() * 8);
    question.destination.rta_type = RTA_DST;
    question.destination.rta_len = static_cast<unsigned short>(RTA_LENGTH(address.size()));
    std::memcpy(question.address, address.data(), address.size());

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(route.get(), &question, question.header.nlmsg_len, 0, reinterpret_cast<const sockaddr*>(&kernel),
               sizeof(kernel)) != static_cast<ssize_t>(question.header.nlmsg_len))
        return std::nullopt;
    // A route message with its attributes: the route to one address and the
    // cache entry's details fit well within this.
    alignas(nlmsghdr) char answer[4096];
    const ssize_t got = recv(route.get(), answer, sizeof(answer), 0);
    if (got <= 0)
        return std::nullopt;
    return routeType(answer, static_cast<std::size_t>(got)) == RTN_LOCAL;
}

}  // namespace qel
