// The agent's connections to the service and the owner of each one's far
// end, read from a /proc folder of the test's own: descriptor links and the
// kernel's TCP tables, IPv4 and IPv6.
#include "haltagent/serviceconnections.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

#include "qel/net/computeraddresses.h"

namespace {

using tarvello::ServiceConnection;
using tarvello::ServiceConnections;

constexpr uint16_t SERVICE_PORT = 4470;
const char* const HEADING = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
                            "timeout inode\n";

// "ADDRESS:PORT" of either family in the table's hex form: the address's
// 32-bit words in network order, each printed as this computer reads it.
std::string tableEnd(const std::string& address, uint16_t port)
{
    unsigned char bytes[16];
    const bool v4 = inet_pton(AF_INET, address.c_str(), bytes) == 1;
    if (!v4 && inet_pton(AF_INET6, address.c_str(), bytes) != 1)
        ADD_FAILURE() << address;
    std::string text;
    for (std::size_t word = 0; word < (v4 ? 1u : 4u); ++word) {
        uint32_t value = 0;
        std::memcpy(&value, bytes + 4 * word, sizeof(value));
        char hex[9];
        std::snprintf(hex, sizeof(hex), "%08X", value);
        text += hex;
    }
    char portText[6];
    std::snprintf(portText, sizeof(portText), "%04X", port);
    return text + ":" + portText;
}

struct Socket {
    std::string local;
    uint16_t localPort;
    std::string remote;
    uint16_t remotePort;
    const char* state;  // 01 established, 08 close wait, 06 time wait
    unsigned uid;
    unsigned long inode;
};

std::string rows(const std::vector<Socket>& sockets)
{
    std::string text = HEADING;
    for (const Socket& s : sockets)
        text += "   0: " + tableEnd(s.local, s.localPort) + " " + tableEnd(s.remote, s.remotePort) + " " + s.state +
                " 00000000:00000000 00:00000000 00000000 " + std::to_string(s.uid) + " 0 " +
                std::to_string(s.inode) + " 1 0000000000000000 20 4 30 10 -1\n";
    return text;
}

// A /proc folder holding this process's descriptors and tables.
class FakeProc {
public:
    FakeProc()
    {
        QDir().mkpath(path("self/fd"));
        QDir().mkpath(path("self/net"));
    }

    void descriptor(int number, const std::string& link)
    {
        ASSERT_EQ(symlink(link.c_str(), (root() + "/self/fd/" + std::to_string(number)).c_str()), 0);
    }
    void table(const char* name, const std::vector<Socket>& sockets)
    {
        std::ofstream(root() + "/self/net/" + name) << rows(sockets);
    }
    std::string root() const { return fDir.path().toStdString(); }
    std::string tablePath(const char* name) const { return root() + "/self/net/" + name; }

private:
    QString path(const char* below) const { return fDir.path() + "/" + below; }

    QTemporaryDir fDir;
};

// No address but loopback is this computer's.
const qel::ComputerAddresses& loopbackOnly()
{
    static const qel::ComputerAddresses addresses([](const std::string&) { return false; });
    return addresses;
}

TEST(ServiceConnections, EachEstablishedConnectionToTheServicePortWithTheOwnerOfItsFarEnd)
{
    FakeProc proc;
    proc.descriptor(3, "socket:[1001]");
    proc.descriptor(4, "socket:[1002]");
    proc.descriptor(5, "pipe:[1003]");
    proc.descriptor(6, "socket:[1004]");
    proc.descriptor(7, "socket:[1005]");
    proc.descriptor(8, "socket:[1006]");
    proc.descriptor(9, "socket:[1007]");
    proc.descriptor(10, "/var/log/haltsvc.log");
    proc.table("tcp", {
                          // Another user's service: the agent's end, then the far one.
                          {"127.0.0.1", 40000, "127.0.0.1", SERVICE_PORT, "01", 0, 1001},
                          {"127.0.0.1", SERVICE_PORT, "127.0.0.1", 40000, "01", 65534, 2001},
                          // Root's end of an IPv4-mapped connection of the agent.
                          {"127.0.0.1", SERVICE_PORT, "127.0.0.1", 40001, "01", 0, 2002},
                          // Closed by the service: nothing comes over it any more.
                          {"127.0.0.1", 40002, "127.0.0.1", SERVICE_PORT, "08", 0, 1004},
                          // A service on another computer.
                          {"10.0.0.7", 40003, "203.0.113.9", SERVICE_PORT, "01", 0, 1005},
                          // Another port.
                          {"127.0.0.1", 40004, "127.0.0.1", 80, "01", 0, 1006},
                          // The listener, with the service's port as its own end.
                          {"0.0.0.0", SERVICE_PORT, "0.0.0.0", 0, "0A", 0, 2003},
                      });
    proc.table("tcp6", {
                           {"::ffff:127.0.0.1", 40001, "::ffff:127.0.0.1", SERVICE_PORT, "01", 0, 1002},
                           // Its far end gone but for the kernel's TIME_WAIT record,
                           // which shows uid 0 and no inode: no owner.
                           {"::1", 40005, "::1", SERVICE_PORT, "01", 0, 1007},
                           {"::1", SERVICE_PORT, "::1", 40005, "06", 0, 0},
                       });

    const std::optional<std::vector<ServiceConnection>> found =
        ServiceConnections(proc.root(), loopbackOnly()).to(SERVICE_PORT);
    ASSERT_TRUE(found);
    std::vector<std::pair<bool, std::optional<uid_t>>> seen;
    for (const ServiceConnection& connection : *found)
        seen.emplace_back(connection.onThisComputer, connection.serverOwner);
    std::sort(seen.begin(), seen.end());
    const std::vector<std::pair<bool, std::optional<uid_t>>> expected{
        {false, std::nullopt}, {true, std::nullopt}, {true, 0}, {true, 65534}};
    EXPECT_EQ(seen, expected);
}

// The IPv4 table as a pipe, so that each look of the agent reads a table of
// its own: the first look takes the first table, the next the second, and so
// on. The IPv6 table is a pipe too, which the agent opens only once it has
// closed the IPv4 one: written empty, it ends one look. A table no look
// takes is left.
class TablePerLook {
public:
    TablePerLook(const FakeProc& proc, std::vector<std::vector<Socket>> looks)
        : fTcp(proc.tablePath("tcp")), fTcp6(proc.tablePath("tcp6"))
    {
        EXPECT_EQ(mkfifo(fTcp.c_str(), 0600), 0) << std::strerror(errno);
        EXPECT_EQ(mkfifo(fTcp6.c_str(), 0600), 0) << std::strerror(errno);
        fWriter = std::thread([this, looks = std::move(looks)] {
            for (const std::vector<Socket>& look : looks) {
                if (!write(fTcp, rows(look)) || !write(fTcp6, HEADING))
                    return;
                ++fTaken;
            }
        });
    }
    ~TablePerLook() { taken(); }

    // The looks that took a table, once the agent has stopped looking.
    int taken()
    {
        fDone = true;
        if (fWriter.joinable())
            fWriter.join();
        return fTaken;
    }

private:
    // Waits for a reader of the pipe; false once the agent stopped looking.
    bool write(const std::string& pipe, const std::string& text)
    {
        int file = -1;
        while ((file = open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
            if (errno != ENXIO || fDone)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const bool written = ::write(file, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        close(file);
        return written;
    }

    const std::string fTcp;
    const std::string fTcp6;
    std::atomic<bool> fDone{false};
    std::atomic<int> fTaken{0};
    std::thread fWriter;
};

TEST(ServiceConnections, AServiceEndWithoutAnOwnerIsLookedAtAgainBeforeItCountsAsNotShown)
{
    const Socket agentEnd{"127.0.0.1", 40000, "127.0.0.1", SERVICE_PORT, "01", 0, 1001};
    const Socket serviceEnd{"127.0.0.1", SERVICE_PORT, "127.0.0.1", 40000, "01", 65534, 2001};
    const Socket otherComputer{"10.0.0.7", 40003, "203.0.113.9", SERVICE_PORT, "01", 0, 1001};
    struct Case {
        const char* what;
        std::vector<std::vector<Socket>> looks;
        std::optional<uid_t> owner;
        int looksTaken;
    };
    const std::vector<Case> cases = {
        {"shown at once", {{agentEnd, serviceEnd}, {agentEnd, serviceEnd}}, 65534, 1},
        {"not yet in the table at the first look", {{agentEnd}, {agentEnd, serviceEnd}, {agentEnd}}, 65534, 2},
        {"shown at the last look", {{agentEnd}, {agentEnd}, {agentEnd, serviceEnd}, {agentEnd}}, 65534, 3},
        {"never shown: three looks", {{agentEnd}, {agentEnd}, {agentEnd}, {agentEnd, serviceEnd}}, std::nullopt, 3},
        {"another computer's, whose owner is never looked for", {{otherComputer}, {otherComputer}}, std::nullopt, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeProc proc;
        proc.descriptor(3, "socket:[1001]");
        TablePerLook tables(proc, c.looks);
        const std::optional<std::vector<ServiceConnection>> found =
            ServiceConnections(proc.root(), loopbackOnly()).to(SERVICE_PORT);
        EXPECT_EQ(tables.taken(), c.looksTaken);
        ASSERT_TRUE(found);
        ASSERT_EQ(found->size(), 1u);
        EXPECT_EQ(found->front().serverOwner, c.owner);
    }
}

TEST(ServiceConnections, NothingWhenTheDescriptorsOrTheTablesCannotBeRead)
{
    FakeProc noTables;
    noTables.descriptor(3, "socket:[1001]");
    EXPECT_FALSE(ServiceConnections(noTables.root(), loopbackOnly()).to(SERVICE_PORT));

    QTemporaryDir empty;
    EXPECT_FALSE(ServiceConnections(empty.path().toStdString(), loopbackOnly()).to(SERVICE_PORT));

    FakeProc noConnection;
    noConnection.table("tcp", {});
    const std::optional<std::vector<ServiceConnection>> none =
        ServiceConnections(noConnection.root(), loopbackOnly()).to(SERVICE_PORT);
    ASSERT_TRUE(none) << "readable, and empty";
    EXPECT_TRUE(none->empty());
}

}  // namespace
