// Where the client library's connections come from: a process that may bind
// ports below the kernel's unprivileged-port threshold connects from one of
// them, the same for every request (so that its kept connection serves
// again), goes once from an ordinary port when none is free and says so
// once; a process that may not never tries, and one the kernel refuses
// stops trying after the first refusal.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/client/httptransport.h"
#include "platform/client/privilegedports.h"
#include "qel/logger.h"
#include "support/sandbox.h"
#include "support/started_program.h"

namespace {

using namespace std::chrono_literals;
using tarvello::clientlib::HttpRequest;
using tarvello::clientlib::HttpTransport;
using tarvello::clientlib::PrivilegedPorts;

// A server on loopback that answers every request with an empty JSON
// object on the connection it came on, and keeps the source port of each
// connection it accepted.
class PeerPortServer {
public:
    PeerPortServer()
    {
        fListener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fListener < 0 || bind(fListener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(fListener, 64) != 0 || getsockname(fListener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen on loopback");
        fPort = ntohs(address.sin_port);
        if (pipe2(fStop, O_CLOEXEC) != 0)
            throw std::runtime_error("cannot make a pipe");
        fThread = std::thread([this] { serve(); });
    }
    PeerPortServer(const PeerPortServer&) = delete;
    PeerPortServer& operator=(const PeerPortServer&) = delete;
    ~PeerPortServer()
    {
        (void)!write(fStop[1], "x", 1);
        fThread.join();
        for (const int descriptor : {fListener, fStop[0], fStop[1]})
            close(descriptor);
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(fPort) + "/mon"; }
    // The source ports of the connections accepted so far, in their order.
    std::vector<int> peerPorts() const
    {
        const std::lock_guard<std::mutex> lock(fLock);
        return fPeerPorts;
    }

private:
    struct Client {
        int descriptor;
        std::string received;
    };

    void serve()
    {
        std::vector<Client> clients;
        for (;;) {
            std::vector<pollfd> watched{{fStop[0], POLLIN, 0}, {fListener, POLLIN, 0}};
            for (const Client& client : clients)
                watched.push_back({client.descriptor, POLLIN, 0});
            if (poll(watched.data(), watched.size(), -1) < 0)
                continue;
            if (watched[0].revents)
                break;
            // Only the clients polled, before a new one joins them.
            for (std::size_t index = watched.size() - 2; index-- > 0;) {
                if (watched[index + 2].revents && !answered(clients[index])) {
                    close(clients[index].descriptor);
                    clients.erase(clients.begin() + static_cast<long>(index));
                }
            }
            if (watched[1].revents & POLLIN)
                accepted(clients);
        }
        for (const Client& client : clients)
            close(client.descriptor);
    }

    void accepted(std::vector<Client>& clients)
    {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const int descriptor = accept4(fListener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        if (descriptor < 0)
            return;
        clients.push_back({descriptor, ""});
        const std::lock_guard<std::mutex> lock(fLock);
        fPeerPorts.push_back(ntohs(peer.sin_port));
    }

    // Reads what came and answers each whole request; false once the
    // client closed.
    static bool answered(Client& client)
    {
        char buffer[4096];
        const ssize_t count = read(client.descriptor, buffer, sizeof buffer);
        if (count <= 0)
            return false;
        client.received.append(buffer, static_cast<std::size_t>(count));
        for (std::size_t end; (end = client.received.find("\r\n\r\n")) != std::string::npos;) {
            client.received.erase(0, end + 4);
            const std::string answer =
                "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
            if (write(client.descriptor, answer.data(), answer.size()) != static_cast<ssize_t>(answer.size()))
                return false;
        }
        return true;
    }

    int fListener = -1;
    int fStop[2] = {-1, -1};
    uint16_t fPort = 0;
    mutable std::mutex fLock;
    std::vector<int> fPeerPorts;
    std::thread fThread;
};

long unprivilegedPortStart()
{
    std::ifstream file("/proc/sys/net/ipv4/ip_unprivileged_port_start");
    long threshold = -1;
    file >> threshold;
    return threshold;
}

// A socket bound to a port of the kernel's ephemeral range, which nothing
// else may bind while it is open.
class OccupiedPort {
public:
    OccupiedPort()
    {
        fSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        socklen_t length = sizeof address;
        if (fSocket < 0 || bind(fSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            getsockname(fSocket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot bind a port");
        fPort = ntohs(address.sin_port);
    }
    OccupiedPort(const OccupiedPort&) = delete;
    OccupiedPort& operator=(const OccupiedPort&) = delete;
    ~OccupiedPort() { release(); }

    long port() const { return fPort; }
    // Takes the same port once more, as another client of the range would.
    void occupyAgain()
    {
        release();
        fSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(fPort));
        if (fSocket < 0 || bind(fSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("cannot bind the port again");
    }
    void release()
    {
        if (fSocket >= 0)
            close(fSocket);
        fSocket = -1;
    }

private:
    int fSocket = -1;
    long fPort = 0;
};

// The transport's log lines, in a file of the test's own.
class LogFile {
public:
    LogFile() : fPath(fDir.filePath("transport.log").toStdString()), fLog(qel::Logger::getLogger("transporttest"))
    {
        qel::LoggerConfig config("transporttest", qel::LOG_LEVEL_INFO, qel::LOG_OUTPUT_FILE);
        config.file = fPath;
        fLog->configure(config);
    }
    ~LogFile() { fLog->configure(qel::LoggerConfig("transporttest", qel::LOG_LEVEL_FATAL, qel::LOG_OUTPUT_NONE)); }

    qel::Logger* log() const { return fLog; }
    std::vector<std::string> lines() const
    {
        std::ifstream in(fPath);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    std::string text() const
    {
        std::string text;
        for (const std::string& line : lines())
            text += line + "\n";
        return text;
    }

private:
    QTemporaryDir fDir;
    std::string fPath;
    qel::Logger* fLog;
};

std::size_t linesHolding(const std::vector<std::string>& lines, const std::string& part)
{
    std::size_t count = 0;
    for (const std::string& line : lines)
        count += line.find(part) != std::string::npos;
    return count;
}

HttpRequest getOf(const PeerPortServer& server)
{
    return {"GET", server.url(), ""};
}

TEST(HttpTransportPorts, TheRangeStaysBelowTheThresholdAndClearOfOthersPorts)
{
    struct Case {
        long threshold;
        bool mayBind;
        long first;  // 0: no range
        long count;
    };
    const Case cases[] = {
        {1024, true, 600, 31},
        {65535, true, 600, 31},
        {620, true, 600, 20},
        {601, true, 600, 1},
        // No room below the threshold: the well-known ports are not taken.
        {600, true, 0, 0},
        {1, true, 0, 0},
        {0, true, 0, 0},
        // A process that may not bind them never tries.
        {1024, false, 0, 0},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE("threshold " + std::to_string(item.threshold) + (item.mayBind ? ", may bind" : ", may not"));
        const auto range = PrivilegedPorts::rangeBelow(item.threshold, item.mayBind);
        ASSERT_EQ(range.has_value(), item.first != 0);
        if (range) {
            EXPECT_EQ(range->first, item.first);
            EXPECT_EQ(range->count, item.count);
        }
    }
    EXPECT_EQ(PrivilegedPorts::parseThreshold("1024\n"), 1024);
    EXPECT_EQ(PrivilegedPorts::parseThreshold(""), std::nullopt);
    EXPECT_EQ(PrivilegedPorts::parseThreshold("-1"), std::nullopt);
    EXPECT_EQ(PrivilegedPorts::parseThreshold("x"), std::nullopt);
}

TEST(HttpTransportPorts, AsRootConnectionsComeFromBelowTheThresholdAreKeptAndLeaveNoTimeWait)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "skipped: only root may bind ports below the threshold";
    const long threshold = unprivilegedPortStart();
    if (threshold <= PrivilegedPorts::FIRST_PORT)
        GTEST_SKIP() << "skipped: the threshold " << threshold << " leaves no port of the range privileged";
    PeerPortServer server;
    LogFile log;
    HttpTransport transport(log.log());
    for (int round = 0; round < 3; ++round)
        EXPECT_EQ(transport.exchange(getOf(server)).status, 200);
    // Sent together, each on a connection of its own.
    for (const auto& outcome : transport.exchangeAll({getOf(server), getOf(server), getOf(server)}))
        EXPECT_EQ(outcome.get().status, 200);

    ASSERT_EQ(server.peerPorts().size(), 4u) << "the kept connection served every lone request";
    // A program that connects and leaves again and again, more often than
    // the range has ports: a port it closed is free again at once, not held
    // in TIME_WAIT.
    for (int round = 0; round < 2 * 31; ++round) {
        transport.closeConnections();
        EXPECT_EQ(transport.exchange(getOf(server)).status, 200);
    }

    const std::vector<int> ports = server.peerPorts();
    for (const int port : ports) {
        EXPECT_GE(port, PrivilegedPorts::FIRST_PORT);
        EXPECT_LE(port, PrivilegedPorts::LAST_PORT);
        EXPECT_LT(port, threshold);
    }
    EXPECT_EQ(log.text(), "");
}

// Through a range of one port, taken by another socket: no root needed.
TEST(HttpTransportPorts, WhenNoPortIsFreeARequestGoesOnceFromAnOrdinaryPortAndTheLogSaysSoOnce)
{
    PeerPortServer server;
    LogFile log;
    OccupiedPort taken;
    PrivilegedPorts ports(PrivilegedPorts::Range{taken.port(), 1});
    constexpr auto quiet = 200ms;
    HttpTransport transport(log.log(), ports, quiet);

    for (int round = 0; round < 3; ++round)
        EXPECT_EQ(transport.exchange(getOf(server)).status, 200);
    for (const auto& outcome : transport.exchangeAll({getOf(server), getOf(server)}))
        EXPECT_EQ(outcome.get().status, 200);
    std::vector<int> peers = server.peerPorts();
    ASSERT_FALSE(peers.empty());
    for (const int port : peers)
        EXPECT_NE(port, taken.port());
    EXPECT_EQ(linesHolding(log.lines(), "is free"), 1u) << log.text();

    // Once the port is free again, the next connection comes from it; the
    // shortage is over once none was missing for a while.
    taken.release();
    std::this_thread::sleep_for(quiet + 100ms);
    EXPECT_EQ(transport.exchange(getOf(server)).status, 200);
    peers = server.peerPorts();
    EXPECT_EQ(peers.back(), taken.port());
    EXPECT_EQ(linesHolding(log.lines(), "again, after 5 requests from ordinary ports"), 1u) << log.text();
    EXPECT_EQ(log.lines().size(), 2u) << log.text();
}

// Clients that share the ports take them in turns, so a request finds one
// free and the next none: that is one shortage, told once, not two lines a
// request.
TEST(HttpTransportPorts, APortShortageThatComesAndGoesIsToldOnce)
{
    PeerPortServer server;
    LogFile log;
    OccupiedPort taken;
    PrivilegedPorts ports(PrivilegedPorts::Range{taken.port(), 1});
    HttpTransport transport(log.log(), ports);

    for (int round = 0; round < 5; ++round) {
        EXPECT_EQ(transport.exchange(getOf(server)).status, 200);
        taken.release();
        EXPECT_EQ(transport.exchange(getOf(server)).status, 200);
        EXPECT_EQ(server.peerPorts().back(), taken.port());
        transport.closeConnections();
        taken.occupyAgain();
    }
    EXPECT_EQ(linesHolding(log.lines(), "is free"), 1u) << log.text();
    EXPECT_EQ(log.lines().size(), 1u) << log.text();
}

TEST(PortShortage, BeginsAtTheFirstMissAndEndsAtTheFirstServedRequestAQuietPeriodAfterTheLast)
{
    using tarvello::clientlib::PortShortage;
    using Clock = PortShortage::Clock;
    const Clock::time_point start{};
    struct Step {
        int atSeconds;
        bool miss;      // else served from the ports
        bool told;      // a line: the start of a shortage, or its end
        std::size_t missed;  // at an end: the requests that missed
        int lastedSeconds;   // at an end
    } steps[] = {
        {0, false, false, 0, 0},   // served, no shortage: nothing
        {3, true, true, 0, 0},     // begins
        {6, false, false, 0, 0},   // served 3 s after a miss: not over
        {9, true, false, 0, 0},    // misses again within it
        {12, true, false, 0, 0},
        {71, false, false, 0, 0},  // 59 s after the last miss
        {72, false, true, 3, 9},   // 60 s: over, three misses from 3 s to 12 s
        {75, false, false, 0, 0},
        {80, true, true, 0, 0},    // a new one begins
        {200, false, true, 1, 0},  // and ends at the first request after it
    };
    PortShortage shortage(std::chrono::seconds(60));
    for (const Step& step : steps) {
        SCOPED_TRACE(step.atSeconds);
        const Clock::time_point now = start + std::chrono::seconds(step.atSeconds);
        if (step.miss) {
            EXPECT_EQ(shortage.missed(now), step.told);
            continue;
        }
        const std::optional<PortShortage::Ended> ended = shortage.served(now);
        ASSERT_EQ(ended.has_value(), step.told);
        if (ended) {
            EXPECT_EQ(ended->missed, step.missed);
            EXPECT_EQ(ended->lasted, std::chrono::seconds(step.lastedSeconds));
        }
    }
}

// As nobody: the process's own decision says no range at all; a range forced
// on it is refused by the kernel once, then never tried again. Its
// arguments: the server's URL, the log file. Exit codes name the failure.
TAV_SANDBOX_CHILD(ports_as_nobody)
{
    const std::vector<std::string>& words = sandbox::childArguments();
    const passwd* nobody = getpwnam("nobody");
    if (words.size() != 2 || !nobody || setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 ||
        setuid(nobody->pw_uid) != 0)
        return 2;
    if (PrivilegedPorts::ofThisProcess().range())
        return 3;
    qel::Logger* log = qel::Logger::getLogger("transporttest");
    qel::LoggerConfig config("transporttest", qel::LOG_LEVEL_INFO, qel::LOG_OUTPUT_FILE);
    config.file = words[1];
    log->configure(config);
    HttpTransport ordinary(log);
    if (ordinary.exchange({"GET", words[0], ""}).status != 200)
        return 4;
    PrivilegedPorts forced(PrivilegedPorts::Range{PrivilegedPorts::FIRST_PORT, 1});
    HttpTransport refused(log, forced);
    for (int round = 0; round < 2; ++round) {
        refused.closeConnections();
        if (refused.exchange({"GET", words[0], ""}).status != 200)
            return 5;
    }
    return forced.range() ? 6 : 0;
}

TEST(HttpTransportPorts, AnotherUserNeverTriesAndOneTheKernelRefusesStopsTrying)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "skipped: only root can run the client as nobody";
    PeerPortServer server;
    QTemporaryDir dir;
    const std::string logFile = dir.filePath("nobody.log").toStdString();
    // The log file is nobody's to write.
    { std::ofstream(logFile).flush(); }
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    ASSERT_EQ(chown(dir.path().toUtf8().constData(), nobody->pw_uid, nobody->pw_gid), 0);
    ASSERT_EQ(chown(logFile.c_str(), nobody->pw_uid, nobody->pw_gid), 0);

    sandbox::StartedProgram child("/proc/self/exe", {sandbox::childOption("ports_as_nobody"), server.url(), logFile},
                                  dir.filePath("child.out").toStdString());
    const std::optional<int> status = child.waitForExit(30s);
    ASSERT_TRUE(status) << "the child did not end";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;

    const std::vector<int> ports = server.peerPorts();
    ASSERT_EQ(ports.size(), 3u);
    for (const int port : ports)
        EXPECT_GE(port, unprivilegedPortStart());
    std::ifstream in(logFile);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    EXPECT_EQ(linesHolding(lines, "refuses this process"), 1u);
    EXPECT_EQ(lines.size(), 1u);
}

}  // namespace
