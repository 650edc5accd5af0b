// Requests per second and latency of a REST route answering a device-sized
// JSON body over loopback: a new connection per request (each one asks the
// kernel who owns the client's socket, as every local connection does), one
// keep-alive connection, and one keep-alive connection beside 64 idle and 8
// stalled ones; the answer goes with its length, and in the chunked coding
// the service uses. Bare libmicrohttpd and bare CivetWeb answering the same
// bytes run alongside as references, so the rows compare within one run on
// a busy machine. The owner's look alone is timed too.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <civetweb.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "baremhdserver.h"
#include "qel/net/ownerlookout.h"
#include "qel/net/restserver.h"

namespace {

using Clock = std::chrono::steady_clock;

// About the size of one device read from the cache.
const std::string kDeviceJson =
    R"({"id":1,"name":"Server room UPS","model":"LI 1500 VA","serial":"AB12C34567",)"
    R"("firmware":"02.14","port":"/dev/ttyUSB0","state":"online","communicating":true,)"
    R"("inputVoltage":229.8,"inputFrequency":50.0,"outputVoltage":230.1,"outputFrequency":50.0,)"
    R"("loadPercent":37,"batteryCharge":100,"batteryVoltage":27.3,"batteryTemperature":29.5,)"
    R"("runtimeSeconds":2460,"onBattery":false,"lowBattery":false,"overload":false,)"
    R"("replaceBattery":false,"bypass":false,"testInProgress":false,"alarms":[],)"
    R"("lastTransfer":"2024-03-11T08:42:17Z",)"
    R"("shutdownDelaySeconds":120,"restartDelaySeconds":180,"countdownSeconds":-1,)"
    R"("updated":"2024-03-12T10:15:42Z"})";

const char kServerName[] = "QelRestServer/1.0";
const char kRequest[] = "GET /api/devices/1 HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: application/json\r\n\r\n";
constexpr int kReplyTimeoutMs = 2000;
constexpr int kIdleConnections = 64;
constexpr int kStalledConnections = 8;

// How an answer's body is framed.
enum Framing { kLength, kChunked };

template <Framing framing>
class QelDeviceServer : public qel::RestServer {
public:
    QelDeviceServer()
    {
        setHandler(qel::HTTP_METHOD_GET, "/api/devices/{id}",
                   static_cast<qel::RestServerRouteHandler>(&QelDeviceServer::device));
        start(0u);
    }
    ~QelDeviceServer() override { stop(); }

    void device(qel::HttpServerRequest&, std::map<std::string, std::string>&, qel::HttpServerResponse& response)
    {
        if (framing == kLength) {
            response.sendData(kDeviceJson, 200, std::string("application/json"), nullptr);
            return;
        }
        response.initChunked(200, "application/json", nullptr);
        response.sendChunked(kDeviceJson);
        response.endChunked();
    }
};

// The bare library answering the same bytes in the same framing.
template <Framing framing>
class BareMhdDeviceServer : public BareMhdServer {
public:
    BareMhdDeviceServer() : BareMhdServer(kDeviceJson, kServerName, framing == kChunked) {}
};

// CivetWeb alone with keep-alive, eight workers and `tcp_nodelay`, writing
// the same answer in one write.
class BareCivetWebServer {
public:
    BareCivetWebServer()
    {
        mg_init_library(0);
        mg_callbacks callbacks{};
        callbacks.begin_request = &BareCivetWebServer::answer;
        const char* options[] = {"listening_ports", "127.0.0.1:0", "num_threads", "8",    "tcp_nodelay",
                                 "1",               "enable_keep_alive", "yes",    nullptr};
        fContext = mg_start(&callbacks, nullptr, options);
    }
    ~BareCivetWebServer()
    {
        if (fContext)
            mg_stop(fContext);
        mg_exit_library();
    }
    BareCivetWebServer(const BareCivetWebServer&) = delete;
    BareCivetWebServer& operator=(const BareCivetWebServer&) = delete;

    unsigned int port() const
    {
        mg_server_port ports[1];
        return fContext && mg_get_server_ports(fContext, 1, ports) == 1 ? static_cast<unsigned int>(ports[0].port) : 0;
    }

private:
    static int answer(mg_connection* connection)
    {
        static const std::string whole = std::string("HTTP/1.1 200 OK\r\nServer: ") + kServerName +
                                         "\r\nContent-Type: application/json\r\nContent-Length: " +
                                         std::to_string(kDeviceJson.size()) + "\r\n\r\n" + kDeviceJson;
        mg_write(connection, whole.data(), whole.size());
        return 200;
    }

    mg_context* fContext = nullptr;
};

int connectLoopback(unsigned int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        fd = -1;
    }
    return fd;
}

// The length an answer's head announces; 0 when it names none.
size_t contentLength(const std::string& head)
{
    static const char kName[] = "\r\nContent-Length:";
    for (size_t at = head.find("\r\n"); at != std::string::npos; at = head.find("\r\n", at + 2)) {
        if (strncasecmp(head.c_str() + at, kName, sizeof(kName) - 1) == 0)
            return std::stoul(head.substr(at + sizeof(kName) - 1));
    }
    return 0;
}

// One client connection that reads answers framed by their Content-Length
// or their chunked coding, so it works with servers that keep the
// connection and with those that close it.
class Client {
public:
    explicit Client(unsigned int port) : fPort(port) {}
    ~Client() { disconnect(); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // One whole answer; empty when the connection failed or the answer took
    // too long. A kept connection that fails is counted as broken and the
    // request is sent again on a new one, as HTTP clients do.
    std::string fetch()
    {
        const bool reused = fSocket >= 0;
        std::string answer = sendAndRead();
        if (answer.empty() && reused) {
            ++fBrokenConnections;
            answer = sendAndRead();
        }
        return answer;
    }
    void disconnect()
    {
        if (fSocket >= 0)
            close(fSocket);
        fSocket = -1;
    }
    long brokenConnections() const { return fBrokenConnections; }

private:
    std::string sendAndRead()
    {
        if (fSocket < 0 && (fSocket = connectLoopback(fPort)) < 0)
            return {};
        if (send(fSocket, kRequest, sizeof(kRequest) - 1, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof(kRequest) - 1)) {
            disconnect();
            return {};
        }
        return readAnswer();
    }

    std::string readAnswer()
    {
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kReplyTimeoutMs);
        std::string answer;
        size_t wanted = std::string::npos;
        char buffer[4096];
        while (answer.size() < wanted) {
            const int left =
                static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
            pollfd wait{fSocket, POLLIN, 0};
            ssize_t got = left > 0 && poll(&wait, 1, left) == 1 ? recv(fSocket, buffer, sizeof(buffer), 0) : -1;
            if (got <= 0) {
                disconnect();
                return {};
            }
            answer.append(buffer, static_cast<size_t>(got));
            size_t headEnd = answer.find("\r\n\r\n");
            if (headEnd == std::string::npos)
                continue;
            if (answer.find("\r\nTransfer-Encoding: chunked\r\n") < headEnd) {
                // The device fits one chunk: the answer ends with the last one.
                if (answer.size() >= headEnd + 4 + 7 && answer.compare(answer.size() - 7, 7, "\r\n0\r\n\r\n") == 0)
                    break;
            } else if (wanted == std::string::npos) {
                wanted = headEnd + 4 + contentLength(answer.substr(0, headEnd));
            }
        }
        return answer;
    }

    unsigned int fPort;
    int fSocket = -1;
    long fBrokenConnections = 0;
};

bool isWholeAnswer(const std::string& answer)
{
    // The body follows the head's blank line, or the chunk size line.
    return answer.rfind("HTTP/1.1 200 ", 0) == 0 && answer.find("\r\n" + kDeviceJson) != std::string::npos;
}

// Sockets held open beside the measured client: idle ones that never send,
// and stalled ones that sent half a request line.
class Bystanders {
public:
    Bystanders(unsigned int port, int idle, int stalled)
    {
        for (int i = 0; i < idle + stalled; ++i) {
            int fd = connectLoopback(port);
            if (fd < 0)
                continue;
            fSockets.push_back(fd);
            if (i >= idle)
                send(fd, "GET /api/dev", 12, MSG_NOSIGNAL);
        }
    }
    ~Bystanders()
    {
        for (int fd : fSockets)
            close(fd);
    }
    Bystanders(const Bystanders&) = delete;
    Bystanders& operator=(const Bystanders&) = delete;

private:
    std::vector<int> fSockets;
};

double percentileUs(std::vector<double>& samples, double fraction)
{
    auto at = samples.begin() + static_cast<std::ptrdiff_t>(fraction * static_cast<double>(samples.size() - 1));
    std::nth_element(samples.begin(), at, samples.end());
    return *at;
}

enum Mode { kNewConnection, kKeepAlive, kKeepAliveBesideIdle };

template <class Server, Mode mode>
void BM_GetDevice(benchmark::State& state)
{
    Server server;
    if (server.port() == 0) {
        state.SkipWithError("the server did not start");
        return;
    }
    std::unique_ptr<Bystanders> bystanders;
    if (mode == kKeepAliveBesideIdle) {
        bystanders = std::make_unique<Bystanders>(server.port(), kIdleConnections, kStalledConnections);
        // Lets the server take them all in before the clock runs.
        usleep(100 * 1000);
    }
    Client client(server.port());
    std::vector<double> latenciesUs;
    latenciesUs.reserve(1 << 16);
    for (auto _ : state) {
        const Clock::time_point sent = Clock::now();
        const std::string answer = client.fetch();
        latenciesUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
        if (!isWholeAnswer(answer)) {
            state.SkipWithError("no whole 200 answer within 2 s");
            break;
        }
        if (mode == kNewConnection)
            client.disconnect();
    }
    if (latenciesUs.empty())
        return;
    state.counters["requests/s"] = benchmark::Counter(static_cast<double>(latenciesUs.size()), benchmark::Counter::kIsRate);
    state.counters["p50_us"] = percentileUs(latenciesUs, 0.50);
    state.counters["p99_us"] = percentileUs(latenciesUs, 0.99);
    state.counters["max_us"] = *std::max_element(latenciesUs.begin(), latenciesUs.end());
    state.counters["broken"] = static_cast<double>(client.brokenConnections());
}

// The look the server makes once for each connection of this computer it
// accepts, who owns the client's socket: from the question to its answer
// through the lookout's thread, as the server waits for it.
void BM_OwnerLookout(benchmark::State& state)
{
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    listen(listener, 1);
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    const int client = connectLoopback(ntohs(address.sin_port));
    const int server = accept(listener, nullptr, nullptr);
    qel::ConnectionEnds ends;
    socklen_t clientLength = sizeof(ends.client);
    socklen_t serverLength = sizeof(ends.server);
    getpeername(server, reinterpret_cast<sockaddr*>(&ends.client), &clientLength);
    getsockname(server, reinterpret_cast<sockaddr*>(&ends.server), &serverLength);
    qel::OwnerLookout lookout;
    qel::OwnerLookout::Ticket ticket = 0;
    std::vector<double> latenciesUs;
    for (auto _ : state) {
        const auto asked = qel::OwnerLookout::Clock::now();
        lookout.ask(++ticket, ends, asked + std::chrono::seconds(1));
        pollfd ready{lookout.answersReadyFd(), POLLIN, 0};
        const std::vector<qel::OwnerLookout::Answer> answers =
            poll(&ready, 1, 2000) == 1 ? lookout.takeAnswers() : std::vector<qel::OwnerLookout::Answer>{};
        if (answers.size() != 1 || answers[0].ticket != ticket || !answers[0].owner) {
            state.SkipWithError("the kernel did not show the owner within 2 s");
            break;
        }
        const auto answered = qel::OwnerLookout::Clock::now();
        latenciesUs.push_back(std::chrono::duration<double, std::micro>(answered - asked).count());
    }
    if (!latenciesUs.empty()) {
        state.counters["p50_us"] = percentileUs(latenciesUs, 0.50);
        state.counters["p99_us"] = percentileUs(latenciesUs, 0.99);
        state.counters["max_us"] = *std::max_element(latenciesUs.begin(), latenciesUs.end());
    }
    close(server);
    close(client);
    close(listener);
}
BENCHMARK(BM_OwnerLookout)->Unit(benchmark::kMicrosecond);

// Real time: the client mostly waits on the server's threads.
#define TAV_HTTP_BENCHMARK(server, mode) \
    BENCHMARK_TEMPLATE(BM_GetDevice, server, mode)->UseRealTime()->MinTime(1.0)->Unit(benchmark::kMicrosecond)
TAV_HTTP_BENCHMARK(QelDeviceServer<kLength>, kNewConnection);
TAV_HTTP_BENCHMARK(BareMhdDeviceServer<kLength>, kNewConnection);
TAV_HTTP_BENCHMARK(BareCivetWebServer, kNewConnection);
TAV_HTTP_BENCHMARK(QelDeviceServer<kLength>, kKeepAlive);
TAV_HTTP_BENCHMARK(BareMhdDeviceServer<kLength>, kKeepAlive);
TAV_HTTP_BENCHMARK(BareCivetWebServer, kKeepAlive);
TAV_HTTP_BENCHMARK(QelDeviceServer<kChunked>, kKeepAlive);
TAV_HTTP_BENCHMARK(BareMhdDeviceServer<kChunked>, kKeepAlive);
TAV_HTTP_BENCHMARK(QelDeviceServer<kLength>, kKeepAliveBesideIdle);
TAV_HTTP_BENCHMARK(BareMhdDeviceServer<kLength>, kKeepAliveBesideIdle);
TAV_HTTP_BENCHMARK(BareCivetWebServer, kKeepAliveBesideIdle);

}  // namespace
