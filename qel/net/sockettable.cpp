#include "qel/net/sockettable.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "qel/appguard.h"
#include "qel/filedescriptor.h"

namespace qel {

namespace {

constexpr std::array<std::uint8_t, 12> MAPPED_PREFIX = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

// The number a text of hex digits spells, when it is exactly that long.
std::optional<std::uint32_t> hexNumber(std::string_view text)
{
    if (text.empty() || text.size() > 8)
        return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : text) {
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                 : -1;
        if (digit < 0)
            return std::nullopt;
        value = value << 4 | static_cast<std::uint32_t>(digit);
    }
    return value;
}

// An end as the table writes it: "ADDRESS:PORT", the address as the words
// the kernel keeps in network order, each printed as a number of this
// computer's byte order (8 hex digits for IPv4, 4 words for IPv6), the port
// as a plain number of 4 hex digits.
std::optional<SocketTable::End> endOfText(std::string_view text)
{
    const std::size_t colon = text.find(':');
    if ((colon != 8 && colon != 32) || text.size() != colon + 5)
        return std::nullopt;
    const std::optional<std::uint32_t> port = hexNumber(text.substr(colon + 1));
    if (!port)
        return std::nullopt;
    SocketTable::End end;
    end.port = static_cast<std::uint16_t>(*port);
    const std::size_t words = colon / 8;
    std::uint8_t* into = end.address.data() + (words == 1 ? MAPPED_PREFIX.size() : 0);
    if (words == 1)
        std::memcpy(end.address.data(), MAPPED_PREFIX.data(), MAPPED_PREFIX.size());
    for (std::size_t word = 0; word < words; ++word) {
        const std::optional<std::uint32_t> value = hexNumber(text.substr(word * 8, 8));
        if (!value)
            return std::nullopt;
        std::memcpy(into + word * 4, &*value, 4);
    }
    return end;
}

// A whole decimal number that fits the type.
template <typename Number>
std::optional<Number> decimal(std::string_view text)
{
    if (text.empty() || text.size() > 19)
        return std::nullopt;
    unsigned long long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<unsigned long long>(c - '0');
    }
    if (value > static_cast<unsigned long long>(static_cast<Number>(-1)))
        return std::nullopt;
    return static_cast<Number>(value);
}

// The first words of a line, split at blanks; how many it filled. A table
// may hold tens of thousands of lines (any user can leave that many sockets
// in TIME_WAIT): read without streams or allocations.
template <std::size_t Count>
std::size_t wordsOf(std::string_view line, std::array<std::string_view, Count>& words)
{
    std::size_t found = 0;
    std::size_t at = 0;
    while (found < Count) {
        at = line.find_first_not_of(" \t", at);
        if (at == std::string_view::npos)
            break;
        const std::size_t end = std::min(line.find_first_of(" \t", at), line.size());
        words[found++] = line.substr(at, end - at);
        at = end;
    }
    return found;
}

// "  sl  local_address rem_address   st tx_queue:rx_queue tr:tm->when retrnsmt   uid  timeout inode ..."
std::optional<SocketTable::Row> rowOfLine(std::string_view line)
{
    enum { SLOT, LOCAL, REMOTE, STATE, QUEUES, TIMER, RETRANSMITS, UID, TIMEOUT, INODE, WORDS };
    std::array<std::string_view, WORDS> words;
    if (wordsOf(line, words) != WORDS || words[SLOT].back() != ':' || words[STATE].size() != 2)
        return std::nullopt;
    const std::optional<SocketTable::End> local = endOfText(words[LOCAL]);
    const std::optional<SocketTable::End> remote = endOfText(words[REMOTE]);
    const std::optional<std::uint32_t> state = hexNumber(words[STATE]);
    const std::optional<uid_t> owner = decimal<uid_t>(words[UID]);
    const std::optional<ino_t> inode = decimal<ino_t>(words[INODE]);
    if (!local || !remote || !state || !owner || !inode)
        return std::nullopt;
    return SocketTable::Row{*local, *remote, *state, *owner, *inode};
}

enum class FileRead { Read, Missing, Failed };

// The whole of a /proc file, which gives its text a page at a time.
FileRead readWhole(const std::string& path, std::string& text)
{
    const FileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (file.get() < 0)
        return errno == ENOENT ? FileRead::Missing : FileRead::Failed;
    // Each read makes the kernel find its place in the table again.
    std::vector<char> buffer(256 * 1024);
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
        if (got == 0)
            return FileRead::Read;
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return FileRead::Failed;
        text.append(buffer.data(), static_cast<std::size_t>(got));
    }
}

}  // namespace

std::optional<SocketTable::End> SocketTable::End::of(const sockaddr_storage& socketAddress)
{
    End end;
    if (socketAddress.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(socketAddress);
        end.port = ntohs(v4.sin_port);
        std::memcpy(end.address.data(), MAPPED_PREFIX.data(), MAPPED_PREFIX.size());
        std::memcpy(end.address.data() + MAPPED_PREFIX.size(), &v4.sin_addr, sizeof(v4.sin_addr));
        return end;
    }
    if (socketAddress.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(socketAddress);
        end.port = ntohs(v6.sin6_port);
        std::memcpy(end.address.data(), &v6.sin6_addr, sizeof(v6.sin6_addr));
        return end;
    }
    return std::nullopt;
}

std::vector<SocketTable::Row> SocketTable::parse(const std::string& text)
{
    std::vector<Row> rows;
    const std::string_view all(text);
    for (std::size_t at = 0; at < all.size();) {
        const std::size_t end = std::min(all.find('\n', at), all.size());
        if (const std::optional<Row> row = rowOfLine(all.substr(at, end - at)))
            rows.push_back(*row);
        at = end + 1;
    }
    return rows;
}

std::optional<SocketTable> SocketTable::read(const std::string& folder)
{
    std::string text;
    if (readWhole(folder + "/tcp", text) != FileRead::Read)
        return std::nullopt;
    std::vector<Row> rows = parse(text);
    text.clear();
    switch (readWhole(folder + "/tcp6", text)) {
    case FileRead::Failed:
        return std::nullopt;
    case FileRead::Missing:
        break;
    case FileRead::Read:
        for (const Row& row : parse(text))
            rows.push_back(row);
        break;
    }
    return SocketTable(std::move(rows));
}

std::optional<uid_t> SocketTable::ownerOf(const sockaddr_storage& local, const sockaddr_storage& remote) const
{
    const std::optional<End> own = End::of(local);
    const std::optional<End> far = End::of(remote);
    if (!own || !far)
        return std::nullopt;
    std::optional<uid_t> owner;
    for (const Row& row : fRows) {
        if (row.inode == 0 || row.local != *own || row.remote != *far)
            continue;
        if (owner && *owner != row.uid)
            return std::nullopt;
        owner = row.uid;
    }
    return owner;
}

std::optional<SocketTable::Row> SocketTable::rowOfInode(ino_t inode) const
{
    if (inode == 0)
        return std::nullopt;
    for (const Row& row : fRows)
        if (row.inode == inode)
            return row;
    return std::nullopt;
}

}  // namespace qel
