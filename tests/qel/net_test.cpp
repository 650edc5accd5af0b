/*
 * Exercises qel::Net's address lookups and qel::UdpClient against a loopback echo peer. Failures
 * are checked through expectFailure by their qel::Exception code and message prefix.
 * RecordingClient logs every handler event together with the thread it arrived on. Tests use that
 * log to check the order of connect, send and close events and that handler runs off the test
 * thread. EchoPeer answers on its own thread and counts datagrams, so what the client sent can be
 * compared with what arrived.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "qel/exception.h"
#include "qel/net/net.h"
#include "qel/net/udpclient.h"

namespace {

using namespace std::chrono_literals;

// Passes only if call throws qel::Exception with this code and a message starting with
// messageStart; rfind(prefix, 0) == 0 tests for the prefix. A normal return is reported as a
// failure, and other exception types are not caught.
void expectFailure(const std::function<void()>& call, int code, const std::string& messageStart)
{
    try {
        call();
        ADD_FAILURE() << "no exception, expected " << messageStart;
    } catch (const qel::Exception& e) {
        EXPECT_EQ(e.getCode(), code);
        EXPECT_EQ(e.getMessage().rfind(messageStart, 0), 0u) << e.getMessage();
    }
}

TEST(NetTest, LocalAddressAndNames)
{
    expectFailure([] { qel::Net::getHostName(-1); }, -202, "Error: Invalid sock argument.");
    expectFailure([] { qel::Net::getIp(-1); }, -202, "Error: Invalid sock argument.");
    EXPECT_EQ(qel::Net::getIp("localhost"), "127.0.0.1");
    EXPECT_EQ(qel::Net::getIpByHost("127.0.0.1"), "127.0.0.1");
    // A label longer than 63 bytes is refused by the resolver without a query.
    expectFailure([] { qel::Net::getIpByHost(std::string(70, 'a') + ".invalid"); }, -305,
                  "Error calling gethostbyname(): ");
    // The host's own address depends on its network, so it is only checked to parse as dotted
    // IPv4.
    try {
        std::string ip = qel::Net::getIp(std::string());
        in_addr parsed;
        EXPECT_EQ(inet_pton(AF_INET, ip.c_str(), &parsed), 1) << ip;
    } catch (const qel::Exception& e) {
        // A machine without a default route.
        EXPECT_EQ(e.getMessage().rfind("Error calling connect(): ", 0), 0u) << e.getMessage();
    }
}

TEST(UdpClientRequestTest, CopiesTheBytes)
{
    qel::UdpClientRequest request("0123456789", 10);
    // The buffer is zero-filled and longer than the four bytes copied, so std::string(buffer)
    // stops at the terminator: "0123".
    char buffer[8] = {};
    EXPECT_EQ(request.message(buffer, 4), 4u);
    EXPECT_EQ(std::string(buffer), "0123");
    EXPECT_EQ(request.message(nullptr, 4), 0u);
    // The copy still reads all ten bytes after the original is cleared, so the two do not share
    // storage.
    qel::UdpClientRequest copy(request);
    request.clear();
    EXPECT_EQ(copy.message(), "0123456789");
    EXPECT_EQ(request.size(), 0u);
    EXPECT_EQ(qel::UdpClientRequest(nullptr, 5).size(), 0u);
}

// A loopback UDP peer that echoes every datagram until destroyed.
class EchoPeer {
public:
    // Binding loopback with port 0 lets the kernel pick a free port, read back by getsockname; the
    // echo thread starts last, after fPort is set.
    EchoPeer() : fSocket(socket(AF_INET, SOCK_DGRAM, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        bind(fSocket, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        getsockname(fSocket, reinterpret_cast<sockaddr*>(&address), &length);
        fPort = ntohs(address.sin_port);
        fThread = std::thread([this] { echo(); });
    }
    ~EchoPeer()
    {
        // echo polls in 20 ms slices, so the thread sees fStop soon after it is set; the socket is
        // closed only after join, so the thread never uses a closed descriptor.
        fStop = true;
        fThread.join();
        close(fSocket);
    }
    unsigned int port() const { return fPort; }
    int received() const { return fReceived; }

private:
    void echo()
    {
        char buffer[2048];
        while (!fStop) {
            pollfd wait{fSocket, POLLIN, 0};
            // A timeout or error loops back to check fStop, so the thread never blocks in recvfrom
            // past shutdown.
            if (poll(&wait, 1, 20) <= 0)
                continue;
            sockaddr_in from{};
            socklen_t length = sizeof(from);
            ssize_t size = recvfrom(fSocket, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &length);
            // Counted before the echo; tests compare this with the client's UDP_EVENT_SEND events.
            // The reply goes to the address recvfrom reported.
            ++fReceived;
            sendto(fSocket, buffer, size, 0, reinterpret_cast<sockaddr*>(&from), length);
        }
    }

    int fSocket;
    unsigned int fPort = 0;
    std::atomic<bool> fStop{false};
    std::atomic<int> fReceived{0};
    std::thread fThread;
};

// Records events with the thread they arrived on; answers "ping" with "pong"
// through the response and "pong" with "done" through send().
class RecordingClient : public qel::UdpClient {
public:
    // Disconnects while fLock and the vectors still exist, because the base destructor runs only
    // after the derived members are destroyed.
    ~RecordingClient() override { disconnect(); }

    // Every event is recorded under fLock with the calling thread. A received "ping" is answered
    // through response and a received "pong" through send(). notify_all wakes waitFor to rescan.
    void handler(qel::UdpClientRequest& request, qel::UdpClientEvent event, qel::UdpClientResponse& response) override
    {
        std::lock_guard<std::mutex> guard(fLock);
        fEvents.push_back({event, request.message()});
        fThreads.push_back(std::this_thread::get_id());
        if (event == qel::UDP_EVENT_RECV && request.message() == "ping")
            response.sendData("pong");
        if (event == qel::UDP_EVENT_RECV && request.message() == "pong")
            send("done");
        fChanged.notify_all();
    }

    bool waitFor(const std::string& message)
    {
        std::unique_lock<std::mutex> guard(fLock);
        // The predicate rescans every recorded event, so a match logged before the call also
        // counts; the call returns false after 2 s without one.
        return fChanged.wait_for(guard, 2s, [&] {
            for (const auto& event : fEvents) {
                if (event.first == qel::UDP_EVENT_RECV && event.second == message)
                    return true;
            }
            return false;
        });
    }

    std::vector<std::pair<int, std::string>> events()
    {
        std::lock_guard<std::mutex> guard(fLock);
        return fEvents;
    }
    std::vector<std::thread::id> threads()
    {
        std::lock_guard<std::mutex> guard(fLock);
        return fThreads;
    }

private:
    std::mutex fLock;
    std::condition_variable fChanged;
    std::vector<std::pair<int, std::string>> fEvents;
    std::vector<std::thread::id> fThreads;
};

TEST(UdpClientTest, ExchangesDatagramsOnItsPollThread)
{
    EchoPeer peer;
    RecordingClient client;
    // A null address connects to loopback, as the addr() check below shows.
    client.connect(static_cast<const char*>(nullptr), peer.port());
    EXPECT_TRUE(client.isConnected());
    EXPECT_EQ(client.addr(), "127.0.0.1");
    EXPECT_EQ(client.port(), peer.port());

    // ping -> echo ping -> handler answers pong -> echo pong -> handler sends done -> echo done
    client.send("ping");
    EXPECT_TRUE(client.waitFor("done"));
    // An empty send adds no datagram and no send event, so both counts below stay at three: ping,
    // pong and done.
    client.send(std::string());
    client.disconnect();
    EXPECT_FALSE(client.isConnected());

    std::vector<std::pair<int, std::string>> events = client.events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().first, qel::UDP_EVENT_CONNECT);
    EXPECT_EQ(events.back().first, qel::UDP_EVENT_CLOSE);
    int sent = 0;
    for (const auto& event : events)
        sent += event.first == qel::UDP_EVENT_SEND;
    EXPECT_EQ(sent, 3);
    EXPECT_EQ(peer.received(), 3);
    // Every handler call came from one thread, and that thread is not the test's.
    for (std::thread::id id : client.threads()) {
        EXPECT_EQ(id, client.threads().front());
        EXPECT_NE(id, std::this_thread::get_id());
    }
}

TEST(UdpClientTest, SendErrors)
{
    RecordingClient client;
    expectFailure([&] { client.send("x"); }, -320, "Connection is closed.");
    expectFailure([&] { client.send(std::string()); }, -320, "Connection is closed.");

    // The peer's socket is closed when the inner block ends, leaving a loopback port with nothing
    // bound to it.
    unsigned int closedPort;
    {
        EchoPeer gone;
        closedPort = gone.port();
    }
    client.connect("127.0.0.1", closedPort);
    expectFailure([&] { client.send(nullptr, 5); }, -202, "Data is NULL.");
    // The refusal of a datagram is reported by a later send.
    bool refused = false;
    // Up to 50 sends 20 ms apart, about one second, because the refusal arrives some time after
    // the datagram.
    for (int i = 0; i < 50 && !refused; ++i) {
        try {
            client.send("x");
            std::this_thread::sleep_for(20ms);
        } catch (const qel::Exception& e) {
            refused = e.getCode() == -320 && e.getMessage().rfind("Error calling send(): ", 0) == 0;
        }
    }
    EXPECT_TRUE(refused);
}

TEST(UdpClientTest, BroadcastAndReconnect)
{
    EchoPeer peer;
    RecordingClient client;
    client.connect(std::string("localhost"), peer.port());
    client.broadcast(peer.port() + 1);
    EXPECT_TRUE(client.isConnected());
    EXPECT_EQ(client.addr(), "255.255.255.255");
    EXPECT_EQ(client.port(), peer.port() + 1);

    client.connect("127.0.0.1", peer.port());
    auto started = std::chrono::steady_clock::now();
    client.disconnect();
    // disconnect has to return in under 500 ms rather than wait out a long poll.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 500ms);
    // connect() with no arguments reuses the last address and port; the ping echoed back as pong
    // proves it reached the peer.
    client.connect();
    client.send("ping");
    EXPECT_TRUE(client.waitFor("pong"));
}

TEST(UdpClientTest, BadAddressFailsToConnect)
{
    RecordingClient client;
    // A name that cannot resolve is reported as -320, and the client stays disconnected.
    expectFailure([&] { client.connect(std::string(70, 'a') + ".invalid", 9); }, -320, "Failed to connect: ");
    EXPECT_FALSE(client.isConnected());
}

}  // namespace
