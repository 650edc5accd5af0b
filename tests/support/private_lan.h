#pragma once

#include <string>
#include <vector>

// A network of the test's own, for tests that need peers on "another
// computer": the calling thread moves into a new network namespace (loopback
// up), and a second namespace, the LAN, is joined to it by a veth pair. The
// test's side holds `localAddress`, the LAN side every address of
// `lanAddresses` (all in one network of `prefixLength` bits: a /24 unless
// more addresses are needed). Programs and threads the calling thread
// starts from then on live in the test's namespace; sockets made by
// lanSocket() live on the LAN side. Both namespaces, and the veth pair, end
// with the process: nothing of the machine's own network is touched.
//
// Needs root (CAP_SYS_ADMIN and CAP_NET_ADMIN) and the tools `ip`
// (iproute2), `nsenter` (util-linux) and, to set a sysctl, `sysctl`
// (procps). When the system refuses a namespace
// refused() holds; when the rest cannot be set up ready() does not; reason()
// says why either way.
class PrivateLan {
public:
    PrivateLan(const std::string& localAddress, const std::vector<std::string>& lanAddresses,
               int prefixLength = 24);
    PrivateLan(const PrivateLan&) = delete;
    PrivateLan& operator=(const PrivateLan&) = delete;
    ~PrivateLan();

    bool refused() const { return fRefused; }
    bool ready() const { return fReason.empty(); }
    const std::string& reason() const { return fReason; }

    // A new non-blocking TCP socket on the LAN side, bound to `source`; -1
    // when that fails. Callable from any thread of the test's namespace.
    int lanSocket(const std::string& source) const;

    // Changes while the test runs; each is false, with reason() saying why,
    // when it fails. An address is one of the LAN's network.
    bool addLocalAddress(const std::string& address);
    bool removeLocalAddress(const std::string& address);
    bool addLanAddress(const std::string& address);
    // A sysctl of the test's namespace, such as "net.ipv4.ip_nonlocal_bind".
    bool setLocalSysctl(const std::string& key, const std::string& value);

private:
    bool run(const std::vector<std::string>& argv);
    bool runOnLan(std::vector<std::string> argv);

    std::string fPrefix;
    int fOwn = -1;
    int fLan = -1;
    bool fRefused = false;
    std::string fReason;
};
