// A stand-in for the kernel's socket diagnostics as an old kernel under
// another user's dumps answers them, or as a sandbox without AF_NETLINK
// leaves them, preloaded into the service (LD_PRELOAD) without touching its
// code. TAV_SOCK_DIAG says which:
//   slow    every send on a NETLINK_SOCK_DIAG socket waits SEND_WAIT first,
//           as a send waits for the kernel's mutex while a dump holds it;
//   absent  such a socket cannot be opened (EAFNOSUPPORT, as without the
//           address family or the diagnostics module);
//   nonetlink  no netlink socket at all can be opened, the routing one
//           included (EAFNOSUPPORT, as in a unit that restricts its
//           address families to AF_INET, AF_INET6 and AF_UNIX).
// Any of them followed by ",blind" also hides the kernel's socket tables:
// opening a file "tcp" or "tcp6" of a "net" folder fails (EACCES), as where
// /proc shows no network files. Anything else, or nothing, changes nothing.
// The socket is recognised at each send by what the kernel says of it
// (SO_DOMAIN, SO_PROTOCOL), so a descriptor number used again for another
// socket is never mistaken.
// Built without sanitizers: it needs no runtime of its own in any build.
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cstdarg>
#include <ctime>

namespace {

constexpr time_t SEND_WAIT_SECONDS = 3;

enum class Mode { Unchanged, Slow, Absent, NoNetlink };

Mode mode()
{
    static const Mode chosen = [] {
        const char* text = std::getenv("TAV_SOCK_DIAG");
        if (text && std::strncmp(text, "slow", 4) == 0)
            return Mode::Slow;
        if (text && std::strncmp(text, "absent", 6) == 0)
            return Mode::Absent;
        if (text && std::strncmp(text, "nonetlink", 9) == 0)
            return Mode::NoNetlink;
        return Mode::Unchanged;
    }();
    return chosen;
}

bool tablesHidden()
{
    static const bool hidden = [] {
        const char* text = std::getenv("TAV_SOCK_DIAG");
        return text && std::strstr(text, ",blind") != nullptr;
    }();
    return hidden;
}

// Whether opening the path is refused: a socket table while they are hidden.
bool refusedTable(const char* path)
{
    if (!tablesHidden() || !path)
        return false;
    const std::size_t length = std::strlen(path);
    const auto endsWith = [&](const char* end) {
        const std::size_t size = std::strlen(end);
        return length >= size && std::strcmp(path + length - size, end) == 0;
    };
    if (!endsWith("/net/tcp") && !endsWith("/net/tcp6"))
        return false;
    errno = EACCES;
    return true;
}

// The mode argument of an open call, when it creates the file.
mode_t modeOf(int flags, va_list arguments)
{
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

template <typename Function>
Function next(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

bool isDiagnostics(int descriptor)
{
    const int saved = errno;
    int domain = 0;
    int protocol = 0;
    socklen_t length = sizeof domain;
    bool diagnostics = getsockopt(descriptor, SOL_SOCKET, SO_DOMAIN, &domain, &length) == 0 && domain == AF_NETLINK;
    length = sizeof protocol;
    diagnostics = diagnostics && getsockopt(descriptor, SOL_SOCKET, SO_PROTOCOL, &protocol, &length) == 0 &&
                  protocol == NETLINK_SOCK_DIAG;
    errno = saved;
    return diagnostics;
}

// The whole wait, whatever signals come meanwhile.
void waitBeforeSending(int descriptor)
{
    if (mode() != Mode::Slow || !isDiagnostics(descriptor))
        return;
    const int saved = errno;
    timespec left{SEND_WAIT_SECONDS, 0};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
    errno = saved;
}

}  // namespace

// Exported whatever the build's default visibility: the dynamic linker
// finds them here before the C library.
#define STANDIN_EXPORT __attribute__((visibility("default")))

extern "C" {

STANDIN_EXPORT int socket(int domain, int type, int protocol)
{
    static const auto real = next<int (*)(int, int, int)>("socket");
    const bool refused = domain == AF_NETLINK && (mode() == Mode::NoNetlink ||
                                                  (mode() == Mode::Absent && protocol == NETLINK_SOCK_DIAG));
    if (refused) {
        errno = EAFNOSUPPORT;
        return -1;
    }
    return real(domain, type, protocol);
}

STANDIN_EXPORT int open(const char* path, int flags, ...)
{
    static const auto real = next<int (*)(const char*, int, ...)>("open");
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    return refusedTable(path) ? -1 : real(path, flags, mode);
}

STANDIN_EXPORT int open64(const char* path, int flags, ...)
{
    static const auto real = next<int (*)(const char*, int, ...)>("open64");
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    return refusedTable(path) ? -1 : real(path, flags, mode);
}

STANDIN_EXPORT int openat(int folder, const char* path, int flags, ...)
{
    static const auto real = next<int (*)(int, const char*, int, ...)>("openat");
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    return refusedTable(path) ? -1 : real(folder, path, flags, mode);
}

STANDIN_EXPORT ssize_t send(int descriptor, const void* buffer, size_t length, int flags)
{
    static const auto real = next<ssize_t (*)(int, const void*, size_t, int)>("send");
    waitBeforeSending(descriptor);
    return real(descriptor, buffer, length, flags);
}

STANDIN_EXPORT ssize_t sendto(int descriptor, const void* buffer, size_t length, int flags, const sockaddr* to, socklen_t toLength)
{
    static const auto real = next<ssize_t (*)(int, const void*, size_t, int, const sockaddr*, socklen_t)>("sendto");
    waitBeforeSending(descriptor);
    return real(descriptor, buffer, length, flags, to, toLength);
}

STANDIN_EXPORT ssize_t sendmsg(int descriptor, const msghdr* message, int flags)
{
    static const auto real = next<ssize_t (*)(int, const msghdr*, int)>("sendmsg");
    waitBeforeSending(descriptor);
    return real(descriptor, message, flags);
}

}  // extern "C"
