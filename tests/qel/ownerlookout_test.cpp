// Who owns the client's end of a connection on this computer, as the kernel
// tells a server from the connection's two ends: the user of a live socket,
// and nothing for a client that is gone, never root in its place; asked off
// the asker's thread, within the asker's deadline, and stopped within a
// bound whatever the kernel does.
#include "qel/net/ownerlookout.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
using qel::OwnerLookout;

// A deadline that no question of these tests comes near.
Clock::time_point farDeadline() { return Clock::now() + std::chrono::seconds(10); }

// The two ends of the server's side of a connection; both empty when the
// socket has none.
qel::ConnectionEnds endsOf(int server)
{
    qel::ConnectionEnds ends;
    socklen_t clientLength = sizeof(ends.client);
    socklen_t serverLength = sizeof(ends.server);
    if (getpeername(server, reinterpret_cast<sockaddr*>(&ends.client), &clientLength) != 0 ||
        getsockname(server, reinterpret_cast<sockaddr*>(&ends.server), &serverLength) != 0)
        return {};
    return ends;
}

// Collects the lookout's answers as its asker does, by its ready descriptor.
class Answers {
public:
    explicit Answers(OwnerLookout& lookout) : fLookout(lookout) {}

    // The answer to `ticket`, waiting for it 5 s at most; false when none came.
    bool waitFor(OwnerLookout::Ticket ticket, std::optional<uid_t>& owner)
    {
        const Clock::time_point until = Clock::now() + std::chrono::seconds(5);
        while (fReceived.count(ticket) == 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            pollfd ready{fLookout.answersReadyFd(), POLLIN, 0};
            if (left <= 0 || poll(&ready, 1, static_cast<int>(left)) != 1)
                return false;
            for (const OwnerLookout::Answer& answer : fLookout.takeAnswers())
                EXPECT_TRUE(fReceived.emplace(answer.ticket, answer.owner).second) << "two answers to " << answer.ticket;
        }
        owner = fReceived[ticket];
        return true;
    }

    bool received(OwnerLookout::Ticket ticket) const { return fReceived.count(ticket) != 0; }

private:
    OwnerLookout& fLookout;
    std::map<OwnerLookout::Ticket, std::optional<uid_t>> fReceived;
};

// The owner the lookout shows for the server's side of a connection.
std::optional<uid_t> ownerOf(OwnerLookout& lookout, int server)
{
    static OwnerLookout::Ticket ticket = 0;
    lookout.ask(++ticket, endsOf(server), farDeadline());
    std::optional<uid_t> owner;
    EXPECT_TRUE(Answers(lookout).waitFor(ticket, owner)) << "no answer within 5 s";
    return owner;
}

// The user a child runs as when the test may change users.
constexpr uid_t NOBODY = 65534;

// A client socket of the family connected to the loopback port: IPv4, or
// IPv6 to the mapped IPv4 address; -1 when that fails. System calls only.
int connectTo(int family, in_port_t port)
{
    const int client = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_port = port;
    v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_port = port;
    v6.sin6_addr.s6_addr[10] = 0xff;
    v6.sin6_addr.s6_addr[11] = 0xff;
    std::memcpy(&v6.sin6_addr.s6_addr[12], &v4.sin_addr, sizeof(v4.sin_addr));
    const int result = family == AF_INET ? connect(client, reinterpret_cast<sockaddr*>(&v4), sizeof(v4))
                                         : connect(client, reinterpret_cast<sockaddr*>(&v6), sizeof(v6));
    if (result != 0) {
        close(client);
        return -1;
    }
    return client;
}

// A listener on an IPv4 loopback port, as the HTTP server listens.
class OwnerLookoutOnLoopback : public testing::Test {
protected:
    void SetUp() override
    {
        fListener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        ASSERT_EQ(bind(fListener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ASSERT_EQ(listen(fListener, 8), 0);
        ASSERT_EQ(getsockname(fListener, reinterpret_cast<sockaddr*>(&address), &length), 0);
        fPort = address.sin_port;
    }
    void TearDown() override { close(fListener); }

    in_port_t port() const { return fPort; }

    // A client socket of the family connected to the listener.
    int connectedClient(int family) const
    {
        const int client = connectTo(family, fPort);
        EXPECT_GE(client, 0) << "connect: " << errno;
        return client;
    }

    // The server's end of the next connection.
    int accepted() const
    {
        pollfd ready{fListener, POLLIN, 0};
        return poll(&ready, 1, 5000) == 1 ? accept4(fListener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    }

private:
    int fListener = -1;
    in_port_t fPort = 0;
};

// Closes a client the way a program that ends in the middle does: the peer
// gets a reset, and the socket is gone at once.
void reset(int client)
{
    const linger abort{1, 0};
    setsockopt(client, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
    close(client);
}

TEST_F(OwnerLookoutOnLoopback, IsTheUserOfTheClientsLiveSocketAndNothingOnceTheClientIsGone)
{
    struct Case {
        const char* what;
        int family;
        // What the client does with its socket before the look.
        std::function<void(int client)> before;
        bool shown;
    };
    const Case cases[] = {
        {"a socket of this process", AF_INET, [](int) {}, true},
        {"an IPv6 socket to the mapped IPv4 address", AF_INET6, [](int) {}, true},
        {"a client that reset the connection", AF_INET, reset, false},
        {"a client that closed it (its socket orphaned)", AF_INET, [](int client) { close(client); }, false},
        {"a client that shut its sending side and lives on", AF_INET,
         [](int client) { shutdown(client, SHUT_WR); }, true},
    };
    // One lookout for every question, as the server keeps one.
    OwnerLookout lookout;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int client = connectedClient(c.family);
        const int server = accepted();
        ASSERT_GE(server, 0);
        c.before(client);
        if (!c.shown) {
            // The reset or the end of the stream has reached the server's end.
            pollfd ended{server, POLLIN, 0};
            ASSERT_EQ(poll(&ended, 1, 5000), 1);
        }
        const std::optional<uid_t> owner = ownerOf(lookout, server);
        if (c.shown)
            EXPECT_EQ(owner, std::optional<uid_t>(getuid()));
        else
            EXPECT_EQ(owner, std::nullopt) << "a gone client is no one's, root's least of all";
        close(server);
        if (c.shown)
            close(client);
    }
    EXPECT_EQ(ownerOf(lookout, -1), std::nullopt) << "no socket";
}

TEST_F(OwnerLookoutOnLoopback, IsTheUserOfAChildUnderAnotherUser)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "skipped: only root can run a client as another user";
    int done[2];
    ASSERT_EQ(pipe2(done, O_CLOEXEC), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only system calls from here on: the child of a test may not
        // take the locks of the threads it left behind.
        close(done[1]);
        if (setgroups(0, nullptr) != 0 || setgid(NOBODY) != 0 || setuid(NOBODY) != 0)
            _exit(2);
        const int client = connectTo(AF_INET, port());
        if (client < 0)
            _exit(3);
        char byte;
        (void)!read(done[0], &byte, 1);
        close(client);
        _exit(0);
    }
    close(done[0]);
    const int server = accepted();
    OwnerLookout lookout;
    const std::optional<uid_t> owner = server >= 0 ? ownerOf(lookout, server) : std::nullopt;
    close(done[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child could not connect as nobody: " << status;
    EXPECT_EQ(owner, std::optional<uid_t>(NOBODY));
    close(server);
}

}  // namespace
