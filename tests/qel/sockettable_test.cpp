// The kernel's TCP socket tables read as text: each column that decides an
// owner has a case of its own, and the tables of this very process show the
// owner of a real connection in both families.
#include "qel/net/sockettable.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "qel/filedescriptor.h"

#include "qel/fixtures/socket_addresses.h"

namespace {

using qel::SocketTable;
using testaddress::v4;
using testaddress::v6;

// Every parsed text starts with this heading; the "heading alone" case shows that a table with no
// rows owns nothing.
const char* const V4_HEADING = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when "
                               "retrnsmt   uid  timeout inode\n";

// A line as the kernel writes it (addresses in this computer's byte order
// of the network-order words: 127.0.0.1 is 0100007F on x86).
std::string line(const std::string& local, const std::string& remote, const char* state, const char* uid,
                 const char* inode)
{
    // Only the ends, state, uid and inode vary; the other columns are fixed. The fields keep
    // heading order, so uid is the eighth field and inode the tenth.
    return "   0: " + local + " " + remote + " " + state + " 00000000:00000000 00:00000000 00000000  " + uid +
           "        0 " + inode + " 1 0000000000000000 20 4 30 10 -1\n";
}

// The hex text of an end, in the table's form.
std::string hexEnd(const sockaddr_storage& address)
{
    // Room for 32 hex digits, a colon, four port digits and the terminator, 38 bytes in all.
    char text[64];
    if (address.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(address);
        std::snprintf(text, sizeof(text), "%08X:%04X", in.sin_addr.s_addr, ntohs(in.sin_port));
        return text;
    }
    const auto& in = reinterpret_cast<const sockaddr_in6&>(address);
    std::uint32_t words[4];
    // The 16 address bytes are read as four 32-bit words, each printed in host order as the
    // comment above line describes, not as one 128-bit number.
    std::memcpy(words, &in.sin6_addr, sizeof(words));
    std::snprintf(text, sizeof(text), "%08X%08X%08X%08X:%04X", words[0], words[1], words[2], words[3],
                  ntohs(in.sin6_port));
    return text;
}

TEST(SocketTableTest, TheOwnerIsTheLiveSocketWithExactlyThatPair)
{
    const sockaddr_storage client = v4("127.0.0.1", 40000);
    const sockaddr_storage server = v4("127.0.0.1", 4470);
    const sockaddr_storage client6 = v6("::1", 40001);
    const sockaddr_storage server6 = v6("::1", 4470);
    const std::string c = hexEnd(client), s = hexEnd(server), c6 = hexEnd(client6), s6 = hexEnd(server6);
    // IPv4-mapped IPv6 forms of the same loopback ends, for the cases where the table row and the
    // question differ in family.
    const std::string mappedClient = hexEnd(v6("::ffff:127.0.0.1", 40000));
    const std::string mappedServer = hexEnd(v6("::ffff:127.0.0.1", 4470));
    // A wildcard listener on the client's port with an all-zero remote end, as a listening row
    // shows; it must not pass as the connection's owner.
    const std::string listener = hexEnd(v4("0.0.0.0", 40000)), anywhere = hexEnd(v4("0.0.0.0", 0));

    // owner is std::nullopt where ownerOf must find no owner.
    struct Case {
        const char* what;
        std::string text;
        sockaddr_storage local;
        sockaddr_storage remote;
        std::optional<uid_t> owner;
    };
    // Together the cases require that a row match both ends exactly and in order, that a TIME_WAIT
    // (06) or listening (0A) row never owns, that mapped and plain IPv4 ends match either way
    // round, that two live rows with different uids give no owner, and that a cut line, a
    // non-numeric uid, a non-hex address or a five-digit port give no owner instead of a wrong
    // one.
    const Case cases[] = {
        {"the client's socket", line(c, s, "01", "1000", "777"), client, server, 1000},
        {"root's socket", line(c, s, "01", "0", "777"), client, server, 0},
        {"the server's end is another socket", line(s, c, "01", "0", "778"), client, server, std::nullopt},
        {"both ends in one table", line(s, c, "01", "0", "778") + line(c, s, "01", "1000", "777"), client, server,
         1000},
        {"another client port", line(c, s, "01", "1000", "777"), v4("127.0.0.1", 40002), server, std::nullopt},
        {"another server address", line(c, s, "01", "1000", "777"), client, v4("127.0.0.2", 4470), std::nullopt},
        {"no owner's program left (TIME_WAIT)", line(c, s, "06", "0", "0"), client, server, std::nullopt},
        {"a listener on the client's port", line(listener, anywhere, "0A", "1000", "779"), client, server,
         std::nullopt},
        {"IPv6", line(c6, s6, "01", "1001", "780"), client6, server6, 1001},
        {"an IPv6 socket to a mapped IPv4 server, asked as IPv4", line(mappedClient, mappedServer, "01", "1002", "781"),
         client, server, 1002},
        {"an IPv4 socket asked in the mapped form", line(c, s, "01", "1003", "782"), v6("::ffff:127.0.0.1", 40000),
         v6("::ffff:127.0.0.1", 4470), 1003},
        {"two live sockets that disagree", line(c, s, "01", "1000", "777") + line(c, s, "01", "0", "790"), client,
         server, std::nullopt},
        {"the heading alone", "", client, server, std::nullopt},
        {"a cut line", "   0: " + c + " " + s + " 01 00000000:00000000\n", client, server, std::nullopt},
        {"a uid that is no number", line(c, s, "01", "10x0", "777"), client, server, std::nullopt},
        {"an address that is no hex", line("0100007G:9C40", s, "01", "1000", "777"), client, server, std::nullopt},
        {"a port too long", line(c + "0", s, "01", "1000", "777"), client, server, std::nullopt},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.what);
        // The table is parsed again for each case, heading included, so rows never carry over from
        // one case to the next.
        const SocketTable table(SocketTable::parse(V4_HEADING + each.text));
        EXPECT_EQ(table.ownerOf(each.local, each.remote), each.owner);
    }
}

TEST(SocketTableTest, ARowIsFoundByItsInodeWithAllItsColumns)
{
    const sockaddr_storage client = v4("10.1.2.3", 40000);
    const sockaddr_storage server = v4("10.1.2.4", 4470);
    // Both rows have the same ends, and only the inode tells them apart; the first row has inode 0
    // and uid 0.
    const SocketTable table(SocketTable::parse(std::string(V4_HEADING) +
                                               line(hexEnd(client), hexEnd(server), "01", "0", "0") +
                                               line(hexEnd(client), hexEnd(server), "01", "4294967294", "123456789")));
    ASSERT_EQ(table.rows().size(), 2u);
    // A row with inode 0 exists, yet rowOfInode(0) finds nothing, so 0 never matches a row.
    EXPECT_FALSE(table.rowOfInode(0)) << "inode 0 is no socket's";
    EXPECT_FALSE(table.rowOfInode(5));
    const std::optional<SocketTable::Row> row = table.rowOfInode(123456789);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->local, *SocketTable::End::of(client));
    EXPECT_EQ(row->remote, *SocketTable::End::of(server));
    EXPECT_EQ(row->state, 1u);
    // A uid just under 2^32 checks that the column is read across the whole unsigned 32-bit range.
    EXPECT_EQ(row->uid, 4294967294u);
}

// A folder of the test's own, removed at the end.
class TableFolder {
public:
    TableFolder()
    {
        // mkdtemp replaces the six X's in place, so fPath keeps a copy of the name before pattern
        // goes out of scope.
        char pattern[] = "/tmp/sockettable.XXXXXX";
        fPath = mkdtemp(pattern);
    }
    // Removes the folder and everything in it, including the tcp6 directory that one case creates.
    ~TableFolder() { std::filesystem::remove_all(fPath); }
    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete before read opens it.
    void write(const std::string& name, const std::string& text) const { std::ofstream(fPath + "/" + name) << text; }
    const std::string& path() const { return fPath; }

private:
    std::string fPath;
};

TEST(SocketTableTest, AFolderThatCannotBeReadIsNoTable)
{
    const sockaddr_storage client = v4("127.0.0.1", 40000);
    const sockaddr_storage server = v4("127.0.0.1", 4470);
    const std::string row = line(hexEnd(client), hexEnd(server), "01", "1000", "777");
    {
        SCOPED_TRACE("no folder");
        EXPECT_FALSE(SocketTable::read("/nonexistent/net"));
    }
    {
        SCOPED_TRACE("no tcp");
        const TableFolder folder;
        // Only tcp6 is present; without tcp, read gives no table.
        folder.write("tcp6", V4_HEADING);
        EXPECT_FALSE(SocketTable::read(folder.path()));
    }
    {
        SCOPED_TRACE("a tcp6 that cannot be read");
        const TableFolder folder;
        folder.write("tcp", V4_HEADING + row);
        // A directory named tcp6 exists but cannot be read as a table, and read treats that as
        // failure, not as a missing IPv6 table.
        ASSERT_EQ(mkdir((folder.path() + "/tcp6").c_str(), 0700), 0);
        EXPECT_FALSE(SocketTable::read(folder.path()));
    }
    {
        // A missing tcp6, unlike an unreadable one, still gives a table built from tcp alone.
        SCOPED_TRACE("no tcp6: a system without IPv6");
        const TableFolder folder;
        folder.write("tcp", V4_HEADING + row);
        const std::optional<SocketTable> table = SocketTable::read(folder.path());
        ASSERT_TRUE(table);
        EXPECT_EQ(table->ownerOf(client, server), 1000u);
    }
}

// A connection on loopback of the family, both ends open, and the client's
// two ends.
struct Pair {
    // Each step in the chain runs only if all earlier steps succeeded, and connected records
    // whether every step did.
    explicit Pair(int family)
        : listener(socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0)), client(socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        // Port 0 lets the kernel pick a free port; getsockname writes the chosen port back into
        // serverEnd before connect uses it.
        serverEnd = family == AF_INET ? v4("127.0.0.1", 0) : v6("::1", 0);
        // bind and connect get the exact size for the family, not the size of sockaddr_storage.
        const socklen_t size = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        socklen_t length = sizeof(serverEnd);
        // A backlog of 1 lets the kernel complete this single connect without any accept.
        connected = listener.get() >= 0 && client.get() >= 0 &&
                    bind(listener.get(), reinterpret_cast<sockaddr*>(&serverEnd), size) == 0 &&
                    listen(listener.get(), 1) == 0 &&
                    getsockname(listener.get(), reinterpret_cast<sockaddr*>(&serverEnd), &length) == 0 &&
                    connect(client.get(), reinterpret_cast<sockaddr*>(&serverEnd), size) == 0;
        // The first getsockname overwrote length, so it is reset to the buffer size before the
        // client's own end is read.
        length = sizeof(clientEnd);
        connected = connected && getsockname(client.get(), reinterpret_cast<sockaddr*>(&clientEnd), &length) == 0;
    }

    qel::FileDescriptor listener;
    qel::FileDescriptor client;
    sockaddr_storage clientEnd{};
    sockaddr_storage serverEnd{};
    bool connected = false;
};

TEST(SocketTableTest, ThisProcessesConnectionsShowItsUser)
{
    for (const int family : {AF_INET, AF_INET6}) {
        SCOPED_TRACE(family == AF_INET ? "IPv4" : "IPv6");
        const Pair pair(family);
        // Only IPv6 may fail, as on a machine with no IPv6 loopback; an IPv4 failure stops the
        // test.
        if (!pair.connected) {
            ASSERT_EQ(family, AF_INET6) << "loopback IPv4 must connect";
            continue;
        }
        // Reads this machine's live tables, so the row for the client's end carries this process's
        // uid.
        const std::optional<SocketTable> table = SocketTable::read();
        ASSERT_TRUE(table);
        EXPECT_EQ(table->ownerOf(pair.clientEnd, pair.serverEnd), getuid());
        // The inode that fstat reports for the socket is the number the table lists in its inode
        // column.
        struct stat status {};
        ASSERT_EQ(fstat(pair.client.get(), &status), 0);
        const std::optional<SocketTable::Row> row = table->rowOfInode(status.st_ino);
        ASSERT_TRUE(row) << "the client's socket by its inode";
        // The remote end of the client's row is the listener's bound end.
        EXPECT_EQ(row->remote, *SocketTable::End::of(pair.serverEnd));
        EXPECT_EQ(row->uid, getuid());
    }
}

}  // namespace
