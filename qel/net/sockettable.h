#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qel {

// The kernel's tables of TCP sockets as /proc shows them (the files "tcp"
// and "tcp6" of a network namespace's folder): each socket's two ends, its
// state, the user owning it and its inode. Read without netlink and without
// the socket diagnostics' mutexes, so it answers where those are refused or
// held by other users' dumps; a reader of the folder sees the sockets of its
// network namespace only.
//
// Nothing here is guessed: a folder that cannot be read is no table, and a
// socket not found, or found only as a socket with no owner's program left
// (inode 0: TIME_WAIT, an orphan), has no owner.
class SocketTable {
public:
    // One end of a socket: the port and the address, an IPv4 address kept
    // in its IPv6-mapped form so that both families compare as one.
    struct End {
        std::array<std::uint8_t, 16> address{};
        std::uint16_t port = 0;

        static std::optional<End> of(const sockaddr_storage& socketAddress);
        bool operator==(const End& other) const { return port == other.port && address == other.address; }
        bool operator!=(const End& other) const { return !(*this == other); }
    };

    // One line of a table.
    struct Row {
        End local;
        End remote;
        // The kernel's TCP state number (1 established, 10 listening, ...).
        unsigned int state = 0;
        uid_t uid = 0;
        ino_t inode = 0;
    };

    // The folder of the calling thread's network namespace.
    static constexpr const char* THIS_NAMESPACE = "/proc/thread-self/net";

    // The rows of one file's text ("tcp" or "tcp6"); its heading and any
    // line that does not read as a socket are left out.
    static std::vector<Row> parse(const std::string& text);
    // Both tables of the folder, read now; nothing when "tcp" cannot be read,
    // or "tcp6" exists and cannot be read. A system without IPv6 has no
    // "tcp6", and no socket of that family.
    static std::optional<SocketTable> read(const std::string& folder = THIS_NAMESPACE);

    explicit SocketTable(std::vector<Row> rows) : fRows(std::move(rows)) {}

    // The owner of the live socket whose own end is `local` and whose far end
    // is `remote`, exactly; nothing when there is none, or when two live
    // sockets with that pair show different owners.
    std::optional<uid_t> ownerOf(const sockaddr_storage& local, const sockaddr_storage& remote) const;
    // The row of the socket with that inode (never 0).
    std::optional<Row> rowOfInode(ino_t inode) const;
    const std::vector<Row>& rows() const { return fRows; }

private:
    std::vector<Row> fRows;
};

}  // namespace qel
