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
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using qel::OwnerLookout;

// A table that cannot be read.
std::optional<qel::SocketTable> noTable() { return std::nullopt; }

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
                EXPECT_TRUE(fReceived.emplace(answer.ticket, answer).second) << "two answers to " << answer.ticket;
        }
        owner = fReceived.at(ticket).owner;
        return true;
    }

    bool received(OwnerLookout::Ticket ticket) const { return fReceived.count(ticket) != 0; }
    // Which way answered a received ticket.
    OwnerLookout::Source source(OwnerLookout::Ticket ticket) const { return fReceived.at(ticket).source; }

private:
    OwnerLookout& fLookout;
    std::map<OwnerLookout::Ticket, OwnerLookout::Answer> fReceived;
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

// A diagnostics socket whose receive buffer holds only a few answers, so
// that a round of many questions has the kernel drop some (ENOBUFS).
int diagnosticsWithFewAnswersRoom()
{
    const int diagnostics = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    const int smallest = 1;
    setsockopt(diagnostics, SOL_SOCKET, SO_RCVBUF, &smallest, sizeof(smallest));
    return diagnostics;
}

TEST_F(OwnerLookoutOnLoopback, ManyQuestionsAtOnceAreEachAnsweredForTheirOwnConnection)
{
    struct Case {
        const char* what;
        std::function<int()> openDiagnostics;
    };
    const Case cases[] = {
        {"the kernel's socket as the server opens it",
         [] { return socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_SOCK_DIAG); }},
        {"answers dropped for want of room, asked again", diagnosticsWithFewAnswersRoom},
    };
    // More than one round's worth, every third client gone before the look.
    constexpr int CONNECTIONS = 150;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int> clients;
        std::vector<int> servers;
        for (int i = 0; i < CONNECTIONS; ++i) {
            clients.push_back(connectedClient(AF_INET));
            servers.push_back(accepted());
            ASSERT_GE(servers.back(), 0);
            if (i % 3 == 0) {
                reset(clients.back());
                clients.back() = -1;
                pollfd ended{servers.back(), POLLIN, 0};
                ASSERT_EQ(poll(&ended, 1, 5000), 1);
            }
        }
        OwnerLookout lookout(c.openDiagnostics);
        Answers answers(lookout);
        for (int i = 0; i < CONNECTIONS; ++i)
            lookout.ask(static_cast<OwnerLookout::Ticket>(i), endsOf(servers[i]), farDeadline());
        for (int i = 0; i < CONNECTIONS; ++i) {
            std::optional<uid_t> owner;
            ASSERT_TRUE(answers.waitFor(static_cast<OwnerLookout::Ticket>(i), owner)) << "no answer to " << i;
            EXPECT_EQ(owner, clients[i] >= 0 ? std::optional<uid_t>(getuid()) : std::nullopt) << "connection " << i;
        }
        for (const int fd : servers)
            close(fd);
        for (const int fd : clients)
            if (fd >= 0)
                close(fd);
    }
}

// A stand-in for the kernel's diagnostics socket: a datagram socket pair,
// the lookout's end given to its first opening, the other end the test's.
class FakeKernel {
public:
    // Of datagrams, or of packets, whose receiver sees the end when the
    // other end closes.
    explicit FakeKernel(int type = SOCK_DGRAM)
    {
        int ends[2];
        EXPECT_EQ(socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, ends), 0);
        fLookoutEnd = ends[0];
        fKernelEnd = ends[1];
    }
    ~FakeKernel()
    {
        if (!fGiven)
            close(fLookoutEnd);
        vanish();
    }
    FakeKernel(const FakeKernel&) = delete;
    FakeKernel& operator=(const FakeKernel&) = delete;

    // The lookout's end, once; a real diagnostics socket at later openings.
    std::function<int()> opener()
    {
        return [this] {
            if (!fGiven.exchange(true))
                return fLookoutEnd;
            return socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
        };
    }
    int lookoutEnd() const { return fLookoutEnd; }
    int kernelEnd() const { return fKernelEnd; }
    // Closes the kernel's end: every send to it fails from now on.
    void vanish()
    {
        if (fKernelEnd >= 0)
            close(fKernelEnd);
        fKernelEnd = -1;
    }

private:
    int fLookoutEnd = -1;
    int fKernelEnd = -1;
    std::atomic<bool> fGiven{false};
};

// What the fake kernel receives within 5 s; empty when nothing comes.
std::vector<char> nextSent(const FakeKernel& kernel)
{
    pollfd ready{kernel.kernelEnd(), POLLIN, 0};
    if (poll(&ready, 1, 5000) != 1)
        return {};
    std::vector<char> sent(65536);
    const ssize_t got = recv(kernel.kernelEnd(), sent.data(), sent.size(), 0);
    sent.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return sent;
}

// The size of one question as the lookout sends it.
constexpr std::size_t QUESTION_SIZE = NLMSG_LENGTH(sizeof(inet_diag_req_v2));

// Answers, as the kernel would, every question of a datagram the fake
// kernel received, each in a datagram of its own: the asked socket, live,
// its owner the first of `owners` and on.
void answerAll(const FakeKernel& kernel, const std::vector<char>& sent, uid_t owners)
{
    for (std::size_t at = 0; at + QUESTION_SIZE <= sent.size(); at += QUESTION_SIZE) {
        nlmsghdr question;
        std::memcpy(&question, sent.data() + at, sizeof(question));
        struct {
            nlmsghdr header;
            inet_diag_msg found;
        } answer{};
        answer.header.nlmsg_len = sizeof(answer);
        answer.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
        answer.header.nlmsg_seq = question.nlmsg_seq;
        std::memcpy(&answer.found.id, sent.data() + at + NLMSG_HDRLEN + offsetof(inet_diag_req_v2, id),
                    sizeof(inet_diag_sockid));
        answer.found.idiag_family = AF_INET;
        answer.found.idiag_uid = owners++;
        answer.found.idiag_inode = 1;
        ASSERT_EQ(send(kernel.kernelEnd(), &answer, sizeof(answer), 0), static_cast<ssize_t>(sizeof(answer)));
    }
}

TEST_F(OwnerLookoutOnLoopback, AQuestionPastItsDeadlineIsDroppedUnsent)
{
    const int client = connectedClient(AF_INET);
    const int server = accepted();
    ASSERT_GE(server, 0);
    FakeKernel kernel;
    // No table: the answers are the fake kernel's however slowly it gives them.
    OwnerLookout lookout(kernel.opener(), noTable);
    lookout.ask(1, endsOf(server), Clock::now() - std::chrono::milliseconds(1));
    lookout.ask(2, endsOf(server), farDeadline());

    const std::vector<char> sent = nextSent(kernel);
    ASSERT_EQ(sent.size(), QUESTION_SIZE) << "one question, the live one";
    answerAll(kernel, sent, 4321);

    Answers answers(lookout);
    std::optional<uid_t> owner;
    ASSERT_TRUE(answers.waitFor(2, owner));
    EXPECT_EQ(owner, std::optional<uid_t>(4321));
    EXPECT_FALSE(answers.received(1)) << "its asker stopped waiting: no answer, asked before the live one";
    close(server);
    close(client);
}

TEST_F(OwnerLookoutOnLoopback, WaitingQuestionsAreAskedInOneSendOfAtMostAHundredWithoutWaitingToFillIt)
{
    const int client = connectedClient(AF_INET);
    const int server = accepted();
    ASSERT_GE(server, 0);
    FakeKernel kernel;
    // No table: the answers are the fake kernel's however slowly it gives them.
    OwnerLookout lookout(kernel.opener(), noTable);
    // Ticket t is answered with owner 1000 + t, so that each answer is
    // seen to reach its own question.
    constexpr uid_t FIRST_OWNER = 1000;
    lookout.ask(0, endsOf(server), farDeadline());
    const std::vector<char> alone = nextSent(kernel);
    EXPECT_EQ(alone.size(), QUESTION_SIZE) << "a round does not wait for more questions";
    // These wait while the first round waits for its answer.
    constexpr OwnerLookout::Ticket WAITING = 150;
    for (OwnerLookout::Ticket ticket = 1; ticket <= WAITING; ++ticket)
        lookout.ask(ticket, endsOf(server), farDeadline());
    answerAll(kernel, alone, FIRST_OWNER);

    const std::vector<char> full = nextSent(kernel);
    EXPECT_EQ(full.size(), 100 * QUESTION_SIZE) << "a round is capped";
    answerAll(kernel, full, FIRST_OWNER + 1);
    const std::vector<char> rest = nextSent(kernel);
    EXPECT_EQ(rest.size(), 50 * QUESTION_SIZE) << "the rest in the next round";
    answerAll(kernel, rest, FIRST_OWNER + 101);

    Answers answers(lookout);
    for (OwnerLookout::Ticket ticket = 0; ticket <= WAITING; ++ticket) {
        std::optional<uid_t> owner;
        ASSERT_TRUE(answers.waitFor(ticket, owner)) << "no answer to " << ticket;
        EXPECT_EQ(owner, std::optional<uid_t>(FIRST_OWNER + ticket)) << "ticket " << ticket;
    }
    close(server);
    close(client);
}

TEST_F(OwnerLookoutOnLoopback, DiagnosticsThatFailWithNoTableAreAnsweredWithNoOwnerAndOpenedAgainLater)
{
    struct Case {
        const char* what;
        int kernelType;
        // The opener of the lookout's diagnostics socket while it fails.
        std::function<int(FakeKernel&)> failing;
        // What the fake kernel does once the question is asked.
        std::function<void(FakeKernel&)> afterAsking;
    };
    const auto nothing = [](FakeKernel&) {};
    const Case cases[] = {
        {"the socket cannot be opened", SOCK_DGRAM,
         [](FakeKernel&) {
             errno = EAFNOSUPPORT;
             return -1;
         },
         nothing},
        {"its send fails", SOCK_DGRAM,
         [](FakeKernel& kernel) {
             kernel.vanish();
             return dup(kernel.lookoutEnd());
         },
         nothing},
        {"its receive fails", SOCK_SEQPACKET, [](FakeKernel& kernel) { return dup(kernel.lookoutEnd()); },
         [](FakeKernel& kernel) {
             EXPECT_EQ(nextSent(kernel).size(), QUESTION_SIZE);
             kernel.vanish();
         }},
    };
    const int client = connectedClient(AF_INET);
    const int server = accepted();
    ASSERT_GE(server, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeKernel kernel(c.kernelType);
        std::atomic<bool> failing{true};
        std::atomic<int> openings{0};
        OwnerLookout lookout(
            [&] {
                ++openings;
                return failing ? c.failing(kernel) : socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
            },
            noTable);
        Answers answers(lookout);
        std::optional<uid_t> owner = 0;
        lookout.ask(1, endsOf(server), farDeadline());
        c.afterAsking(kernel);
        ASSERT_TRUE(answers.waitFor(1, owner));
        EXPECT_EQ(owner, std::nullopt);
        EXPECT_FALSE(lookout.diagnosticsOpen());

        failing = false;
        lookout.ask(2, endsOf(server), farDeadline());
        ASSERT_TRUE(answers.waitFor(2, owner));
        EXPECT_EQ(owner, std::optional<uid_t>(getuid())) << "opened again at the next round";
        EXPECT_TRUE(lookout.diagnosticsOpen());
        EXPECT_GE(openings.load(), 2);
    }
    close(server);
    close(client);
}

// Reads the kernel's socket table as the look does, counting the reads; the
// first one waits until let go when asked to. Shared with the reader, which
// a lookout whose thread outlived its bound may still call.
class CountedTable : public std::enable_shared_from_this<CountedTable> {
public:
    explicit CountedTable(bool holdFirst = false) : fHolding(holdFirst) {}

    std::function<std::optional<qel::SocketTable>()> reader()
    {
        return [self = shared_from_this()] {
            std::unique_lock<std::mutex> lock(self->fLock);
            ++self->fReads;
            self->fChanged.notify_all();
            self->fChanged.wait(lock, [&] { return !self->fHolding; });
            return qel::SocketTable::read();
        };
    }
    // Waits 5 s at most for the held first read to begin.
    bool waitHeld()
    {
        std::unique_lock<std::mutex> lock(fLock);
        return fChanged.wait_for(lock, std::chrono::seconds(5), [this] { return fReads > 0; });
    }
    void letGo()
    {
        const std::lock_guard<std::mutex> lock(fLock);
        fHolding = false;
        fChanged.notify_all();
    }
    int reads()
    {
        const std::lock_guard<std::mutex> lock(fLock);
        return fReads;
    }

private:
    std::mutex fLock;
    std::condition_variable fChanged;
    bool fHolding;
    int fReads = 0;
};

// Connections of this process whose server ends the look is asked about.
class Connections {
public:
    Connections(in_port_t port, int count, const std::function<int()>& accepted)
    {
        for (int i = 0; i < count; ++i) {
            fClients.push_back(connectTo(AF_INET, port));
            fServers.push_back(accepted());
        }
    }
    ~Connections()
    {
        for (const int fd : fClients)
            close(fd);
        for (const int fd : fServers)
            close(fd);
    }
    bool open() const
    {
        return std::all_of(fClients.begin(), fClients.end(), [](int fd) { return fd >= 0; }) &&
               std::all_of(fServers.begin(), fServers.end(), [](int fd) { return fd >= 0; });
    }
    int server(std::size_t i) const { return fServers.at(i); }

private:
    std::vector<int> fClients;
    std::vector<int> fServers;
};

// Diagnostics refused, or held by a kernel that takes the question and
// never answers: the table shows each live owner, read once for all the
// questions waiting when it is read, within the deadline.
TEST_F(OwnerLookoutOnLoopback, WhereDiagnosticsFailOrAreHeldTheSocketTableShowsTheOwnersReadOnceForAllWaiting)
{
    struct Case {
        const char* what;
        bool refused;
    };
    const Case cases[] = {{"diagnostics refused", true}, {"diagnostics held", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Connections connections(port(), 5, [this] { return accepted(); });
        ASSERT_TRUE(connections.open());
        FakeKernel kernel;
        const auto table = std::make_shared<CountedTable>(true);
        std::function<int()> open = kernel.opener();
        if (c.refused)
            open = [] {
                errno = EACCES;
                return -1;
            };
        OwnerLookout lookout(open, table->reader());
        Answers answers(lookout);
        const Clock::time_point asked = Clock::now();
        lookout.ask(0, endsOf(connections.server(0)), farDeadline());
        ASSERT_TRUE(table->waitHeld()) << "the table was not read for the first question";
        for (OwnerLookout::Ticket ticket = 1; ticket < 5; ++ticket)
            lookout.ask(ticket, endsOf(connections.server(ticket)), farDeadline());
        // A read slower than the diagnostics' time: all four are the
        // table's before it ends, however far apart they were asked.
        std::this_thread::sleep_for(OwnerLookout::TABLE_AFTER);
        table->letGo();
        for (OwnerLookout::Ticket ticket = 0; ticket < 5; ++ticket) {
            std::optional<uid_t> owner;
            ASSERT_TRUE(answers.waitFor(ticket, owner)) << "no answer to " << ticket;
            EXPECT_EQ(owner, std::optional<uid_t>(getuid())) << "ticket " << ticket;
            EXPECT_EQ(answers.source(ticket), OwnerLookout::Source::SocketTable);
        }
        // Without the table no answer would come before the deadline, or
        // none with an owner.
        const double took = std::chrono::duration<double>(Clock::now() - asked).count();
        std::cout << c.what << ": answered from the table in " << took << " s\n";
        EXPECT_EQ(table->reads(), 2) << "once for the first question, once for the four asked while it was read";
        if (!c.refused) {
            EXPECT_EQ(nextSent(kernel).size(), QUESTION_SIZE) << "the first question was asked of the diagnostics";
        }
    }
}

// What the table does not show is not guessed: while the diagnostics may
// still answer it is theirs until the deadline, and without them it is
// answered with no owner at once.
TEST_F(OwnerLookoutOnLoopback, AnOwnerTheTableDoesNotShowIsLeftToTheDiagnosticsOrNotShown)
{
    // A client that closed its socket: the table still has a line for it,
    // with no owner's program left (inode 0).
    const int client = connectedClient(AF_INET);
    const int server = accepted();
    ASSERT_GE(server, 0);
    close(client);
    pollfd ended{server, POLLIN, 0};
    ASSERT_EQ(poll(&ended, 1, 5000), 1);
    {
        SCOPED_TRACE("diagnostics held");
        FakeKernel kernel;
        const auto table = std::make_shared<CountedTable>();
        OwnerLookout lookout(kernel.opener(), table->reader());
        Answers answers(lookout);
        lookout.ask(1, endsOf(server), Clock::now() + std::chrono::milliseconds(600));
        std::optional<uid_t> owner;
        EXPECT_FALSE(answers.waitFor(1, owner)) << "answered " << (owner ? std::to_string(*owner) : "not shown");
        EXPECT_EQ(table->reads(), 1);
    }
    {
        SCOPED_TRACE("diagnostics refused");
        const auto table = std::make_shared<CountedTable>();
        OwnerLookout lookout([] { return -1; }, table->reader());
        Answers answers(lookout);
        lookout.ask(1, endsOf(server), farDeadline());
        std::optional<uid_t> owner = 0;
        ASSERT_TRUE(answers.waitFor(1, owner)) << "answered only at the deadline, or never";
        EXPECT_EQ(owner, std::nullopt);
    }
    close(server);
}

// Whether a thread of this process waits in a send (sendto, under which
// send and the sanitizers' wrappers run).
bool aThreadWaitsInASend()
{
    const std::string sendto = std::to_string(SYS_sendto) + " ";
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream syscall(task.path() / "syscall");
        std::string line;
        if (std::getline(syscall, line) && line.rfind(sendto, 0) == 0)
            return true;
    }
    return false;
}

TEST_F(OwnerLookoutOnLoopback, StopsWithinABoundWhileItsSendIsHeld)
{
    const int client = connectedClient(AF_INET);
    const int server = accepted();
    ASSERT_GE(server, 0);
    // A kernel that never takes the question: the fake's queue is full, so
    // the lookout's send waits as one held on the kernel's mutex does.
    FakeKernel kernel;
    const int flags = fcntl(kernel.lookoutEnd(), F_GETFL);
    ASSERT_EQ(fcntl(kernel.lookoutEnd(), F_SETFL, flags | O_NONBLOCK), 0);
    while (send(kernel.lookoutEnd(), "x", 1, 0) == 1) {
    }
    ASSERT_EQ(errno, EAGAIN);
    ASSERT_EQ(fcntl(kernel.lookoutEnd(), F_SETFL, flags), 0);

    auto lookout = std::make_unique<OwnerLookout>(kernel.opener());
    lookout->ask(1, endsOf(server), farDeadline());
    const Clock::time_point held = Clock::now() + std::chrono::seconds(5);
    while (!aThreadWaitsInASend() && Clock::now() < held)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(aThreadWaitsInASend()) << "the lookout's send never waited";

    const Clock::time_point stopping = Clock::now();
    auto stopped = std::async(std::launch::async, [&lookout] { lookout.reset(); });
    if (stopped.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        std::cerr << "the lookout did not stop within 5 s while its send was held\n";
        std::abort();
    }
    std::cout << "stopped in " << std::chrono::duration<double>(Clock::now() - stopping).count() << " s\n";
    close(server);
    close(client);
    // The fake kernel's end closes as the test ends: the held send fails,
    // and the thread left behind ends on its own.
}

}  // namespace
