// Requests per second and latency of a REST route answering a device-sized
// JSON body, one loopback connection at a time as the clients use it. Bare
// CivetWeb writing the same answer in one write runs alongside as the
// reference, so the two compare within one run on a busy machine.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <civetweb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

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

const char kRequest[] = "GET /api/devices/1 HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: application/json\r\n\r\n";
constexpr time_t kReplyTimeoutSeconds = 2;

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
        response.sendData(kDeviceJson, 200, std::string("application/json"), nullptr);
    }
};

// CivetWeb alone with the server's threads and socket options, answering
// every request with the same bytes in one write.
class BareDeviceServer {
public:
    BareDeviceServer()
    {
        mg_init_library(0);
        mg_callbacks callbacks{};
        callbacks.begin_request = &BareDeviceServer::answer;
        const char* options[] = {"listening_ports", "127.0.0.1:0", "num_threads", "8", "tcp_nodelay", "1", nullptr};
        fContext = mg_start(&callbacks, nullptr, options);
    }
    ~BareDeviceServer()
    {
        if (fContext)
            mg_stop(fContext);
        mg_exit_library();
    }
    BareDeviceServer(const BareDeviceServer&) = delete;
    BareDeviceServer& operator=(const BareDeviceServer&) = delete;

    unsigned int port() const
    {
        mg_server_port ports[1];
        return fContext && mg_get_server_ports(fContext, 1, ports) == 1 ? static_cast<unsigned int>(ports[0].port) : 0;
    }

private:
    static int answer(mg_connection* connection)
    {
        static const std::string whole = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                         std::to_string(kDeviceJson.size()) + "\r\nConnection: close\r\n\r\n" +
                                         kDeviceJson;
        mg_write(connection, whole.data(), whole.size());
        return 200;
    }

    mg_context* fContext = nullptr;
};

// One request on a new connection; the whole answer up to the server's close,
// or an empty string when anything fails or takes too long.
std::string fetch(unsigned int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return {};
    const timeval timeout{kReplyTimeoutSeconds, 0};
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout)) == 0 &&
        connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        send(fd, kRequest, sizeof(kRequest) - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof(kRequest) - 1)) {
        char buffer[4096];
        ssize_t got;
        while ((got = recv(fd, buffer, sizeof(buffer), 0)) > 0)
            answer.append(buffer, static_cast<size_t>(got));
        if (got < 0)
            answer.clear();
    }
    close(fd);
    return answer;
}

bool isWholeAnswer(const std::string& answer)
{
    return answer.rfind("HTTP/1.1 200 ", 0) == 0 && answer.size() > kDeviceJson.size() &&
           answer.compare(answer.size() - kDeviceJson.size(), kDeviceJson.size(), kDeviceJson) == 0;
}

double percentileUs(std::vector<double>& samples, double fraction)
{
    auto at = samples.begin() + static_cast<std::ptrdiff_t>(fraction * static_cast<double>(samples.size() - 1));
    std::nth_element(samples.begin(), at, samples.end());
    return *at;
}

template <class Server>
void BM_GetDevice(benchmark::State& state)
{
    Server server;
    if (server.port() == 0) {
        state.SkipWithError("the server did not start");
        return;
    }
    std::vector<double> latenciesUs;
    latenciesUs.reserve(1 << 16);
    for (auto _ : state) {
        const Clock::time_point sent = Clock::now();
        const std::string answer = fetch(server.port());
        latenciesUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
        if (!isWholeAnswer(answer)) {
            state.SkipWithError("no whole 200 answer");
            break;
        }
    }
    if (latenciesUs.empty())
        return;
    state.counters["requests/s"] = benchmark::Counter(static_cast<double>(latenciesUs.size()), benchmark::Counter::kIsRate);
    state.counters["p50_us"] = percentileUs(latenciesUs, 0.50);
    state.counters["p99_us"] = percentileUs(latenciesUs, 0.99);
    state.counters["max_us"] = *std::max_element(latenciesUs.begin(), latenciesUs.end());
    state.counters["answer_bytes"] = static_cast<double>(kDeviceJson.size());
}

// Real time: the client mostly waits on the server's threads.
BENCHMARK_TEMPLATE(BM_GetDevice, QelDeviceServer)->UseRealTime()->MinTime(2.0)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_GetDevice, BareDeviceServer)->UseRealTime()->MinTime(2.0)->Unit(benchmark::kMicrosecond);

}  // namespace
