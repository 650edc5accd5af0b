/*
 * Builds a private two-namespace network for tests. The constructor unshares the calling thread
 * into a fresh network namespace and keeps a descriptor to it. It unshares again to make the LAN
 * namespace, keeps that descriptor too, and returns to the first. Setup then runs `ip` commands
 * that reach the LAN through its descriptor's /proc path, so both descriptors stay open for the
 * object's life. Every command goes through run(), which writes the failing command into fReason;
 * ready() is true only while that string is empty.
 */
#include "support/private_lan.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "qel/process_unix.h"

namespace {

const char* const LOCAL_LINK = "tavlan0";
const char* const LAN_LINK = "tavlan1";

// /proc/thread-self names the calling thread's namespace, which is the one unshare and setns
// change; an open descriptor keeps a namespace alive after the thread leaves it.
int currentNamespace() { return open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC); }

}  // namespace

PrivateLan::PrivateLan(const std::string& localAddress, const std::vector<std::string>& lanAddresses,
                       int prefixLength)
    : fPrefix("/" + std::to_string(prefixLength))
{
    const int machine = currentNamespace();
    // If either the open or the unshare fails, the thread stays in the machine's namespace and
    // only fRefused and fReason are set.
    if (machine < 0 || unshare(CLONE_NEWNET) != 0) {
        fRefused = true;
        fReason = std::string("no network namespace of the test's own (needs root): ") + std::strerror(errno);
        if (machine >= 0)
            close(machine);
        return;
    }
    close(machine);
    // fOwn is where the thread comes back to after creating the LAN and after every lanSocket().
    fOwn = currentNamespace();
    // The LAN: one more namespace, entered only to take its handle.
    if (unshare(CLONE_NEWNET) != 0) {
        fRefused = true;
        fReason = std::string("no second network namespace: ") + std::strerror(errno);
        return;
    }
    fLan = currentNamespace();
    // A failed return leaves fRefused false but fReason set, so ready() is false while the thread
    // sits in the LAN namespace.
    if (setns(fOwn, CLONE_NEWNET) != 0) {
        fReason = std::string("cannot return to the test's namespace: ") + std::strerror(errno);
        return;
    }
    // The LAN has no process of its own, so this path to the kept descriptor stands in for it as a
    // namespace file that `ip ... netns` accepts.
    const std::string lanHandle = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(fLan);
    // The veth pair is created before any address or link state, and its LAN end is moved at
    // creation, so from then on only runOnLan can configure it. && stops at the first failure,
    // leaving that command's reason.
    bool made = run({"ip", "link", "set", "lo", "up"}) &&
                run({"ip", "link", "add", LOCAL_LINK, "type", "veth", "peer", "name", LAN_LINK, "netns", lanHandle}) &&
                addLocalAddress(localAddress) &&
                run({"ip", "link", "set", LOCAL_LINK, "up"}) && runOnLan({"ip", "link", "set", "lo", "up"}) &&
                runOnLan({"ip", "link", "set", LAN_LINK, "up"});
    for (const std::string& address : lanAddresses)
        made = made && addLanAddress(address);
    if (!made && fReason.empty())
        fReason = "the veth pair could not be set up";
}

PrivateLan::~PrivateLan()
{
    if (fLan >= 0)
        close(fLan);
    if (fOwn >= 0)
        close(fOwn);
}

bool PrivateLan::addLocalAddress(const std::string& address)
{
    return run({"ip", "addr", "add", address + fPrefix, "dev", LOCAL_LINK});
}

bool PrivateLan::removeLocalAddress(const std::string& address)
{
    return run({"ip", "addr", "del", address + fPrefix, "dev", LOCAL_LINK});
}

bool PrivateLan::addLanAddress(const std::string& address)
{
    return runOnLan({"ip", "addr", "add", address + fPrefix, "dev", LAN_LINK});
}

// The tool runs as a child of this thread, in the test's namespace.
bool PrivateLan::setLocalSysctl(const std::string& key, const std::string& value)
{
    return run({"sysctl", "-q", "-w", key + "=" + value});
}

bool PrivateLan::run(const std::vector<std::string>& argv)
{
    const qel::ProcessResult result = qel::runProcess(argv);
    if (result.error == 0 && WIFEXITED(result.status) && WEXITSTATUS(result.status) == 0)
        return true;
    std::string command;
    for (const std::string& word : argv)
        command += (command.empty() ? "" : " ") + word;
    // A missing tool names its package, which scripts/setup installs.
    fReason = "\"" + command + "\" failed (" +
              (result.error ? std::string(std::strerror(result.error)) : "status " + std::to_string(result.status)) +
              "); it needs iproute2 (ip), util-linux (nsenter) and procps (sysctl)";
    return false;
}

// argv is taken by value so the prefix can be inserted: "ip link set lo up" becomes "nsenter
// --net=/proc/<pid>/fd/<fLan> -- ip link set lo up".
bool PrivateLan::runOnLan(std::vector<std::string> argv)
{
    argv.insert(argv.begin(),
                {"nsenter", "--net=/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(fLan), "--"});
    return run(argv);
}

int PrivateLan::lanSocket(const std::string& source) const
{
    // setns moves only the calling thread; the socket keeps the namespace it was created in, so
    // the bind below sees the LAN side's addresses.
    if (setns(fLan, CLONE_NEWNET) != 0)
        return -1;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // A thread that cannot return would put everything after it on the LAN.
    if (setns(fOwn, CLONE_NEWNET) != 0)
        std::abort();
    if (fd < 0)
        return -1;
    // The port stays 0, so the kernel picks the source port; a `source` that is not a dotted IPv4
    // address makes inet_pton fail and gives -1.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    if (inet_pton(AF_INET, source.c_str(), &address.sin_addr) != 1 ||
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}
