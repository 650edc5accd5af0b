#include "support/own_network.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr const char* ASKED = "TAV_OWN_NETWORK";

// Empty when the loopback interface is up.
std::string raiseLoopback()
{
    const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
        return std::string("socket: ") + std::strerror(errno);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    std::string failure;
    if (ioctl(sock, SIOCGIFFLAGS, &request) != 0) {
        failure = std::string("reading the flags of lo: ") + std::strerror(errno);
    } else {
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
        if (ioctl(sock, SIOCSIFFLAGS, &request) != 0)
            failure = std::string("raising lo: ") + std::strerror(errno);
    }
    close(sock);
    return failure;
}

}  // namespace

void enterOwnNetworkIfAsked()
{
    const char* asked = std::getenv(ASKED);
    if (asked == nullptr || std::strcmp(asked, "1") != 0)
        return;
    unsetenv(ASKED);
    if (geteuid() != 0) {
        std::fprintf(stderr, "note: not root, the test reads the socket table of the machine's network\n");
        return;
    }
    if (unshare(CLONE_NEWNET) != 0) {
        std::fprintf(stderr, "note: no network namespace of the test's own (%s), the test reads the machine's\n",
                     std::strerror(errno));
        return;
    }
    // A namespace without its loopback would refuse every test connection:
    // the test must not run there.
    if (const std::string failure = raiseLoopback(); !failure.empty()) {
        std::fprintf(stderr, "error: in a network namespace of the test's own, %s\n", failure.c_str());
        std::exit(1);
    }
}
