#pragma once

#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qel {

// Whether an address is one of this computer's own: a loopback address
// (127.0.0.0/8, ::1, and those mapped into IPv6) or an address of one of its
// network interfaces. A program on this computer that reaches a service
// through the computer's LAN address arrives from that address, so this is
// the one test of "this computer" for a server's connections, its commands
// and what it tells only this computer.
//
// The interfaces' addresses are read when the object is made, on reread(),
// and again when an address is asked about that is not known yet, at most
// once every REREAD_GAP, so a peer on the LAN costs no lookup per request.
// No name is ever looked up. Safe to call from any thread.
class ComputerAddresses {
public:
    using Clock = std::chrono::steady_clock;
    // The addresses of the interfaces, as text.
    using Lister = std::function<std::vector<std::string>()>;

    static constexpr std::chrono::seconds REREAD_GAP{5};

    ComputerAddresses(Lister lister, std::function<Clock::time_point()> clock);

    // The process's own, reading the interfaces with getifaddrs.
    static ComputerAddresses& ofThisComputer();

    bool has(const sockaddr* address);
    // An address literal (IPv4 dotted, or IPv6); any other text is not one.
    bool has(const std::string& address);
    void reread();

    static bool isLoopback(const sockaddr* address);
    // The system's host name (gethostname), empty when it has none.
    static std::string hostName();

private:
    // Known under the lock.
    bool knows(const std::string& key) const;
    bool hasKey(const std::optional<std::string>& key);
    void readLocked();

    Lister fLister;
    std::function<Clock::time_point()> fClock;
    mutable std::mutex fLock;
    std::set<std::string> fKeys;
    Clock::time_point fReadAt;
};

}  // namespace qel
