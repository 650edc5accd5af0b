#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "bindings/client_entries.h"
#include "bindings/libclient.h"
#include "bindings/notallowed.h"
#include "platform/client_entry_table.h"
#include "platform/client/readmemo.h"
#include "support/rest_service_stub.h"
#include "qel/logger.h"
#include "support/expect_failure.h"
#include "support/fixture_library.h"

namespace {

using tarvello::LibClient;
using teststub::RestServiceStub;
using Clock = std::chrono::steady_clock;

using namespace clienttable;

// A service the client is tested against: it tells what it holds and what
// reached it, each request as "METHOD uri" and the body, if any.
class ServicePeer {
public:
    virtual ~ServicePeer() = default;
    virtual std::string address() const = 0;
    virtual const Facts& facts() const = 0;
    virtual std::vector<std::string> takeRequests() = 0;
};

class StubPeer : public ServicePeer {
public:
    explicit StubPeer(Facts facts = sampleFacts()) : fFacts(std::move(facts)), fStub(fFacts.data)
    {
        fStub.startOnAnyPort();
    }
    std::string address() const override { return fStub.address(); }
    const Facts& facts() const override { return fFacts; }
    std::vector<std::string> takeRequests() override
    {
        std::vector<std::string> requests;
        for (const teststub::Exchange& exchange : fStub.takeExchanges())
            requests.push_back(exchange.requestWithBody());
        return requests;
    }
    RestServiceStub& stub() { return fStub; }

private:
    Facts fFacts;
    RestServiceStub fStub;
};

std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The client library, loaded by its binding and connected to a service.
class ClientTest : public testing::Test {
protected:
    void SetUp() override { client.load(CLIENT_LIBRARY); }
    void TearDown() override { client.unload(); }

    // Sends the client's lines from `level` up to `file`, until silenced.
    void logClientTo(const std::string& file, qel::LogLevel level)
    {
        qel::Logger* log = client.logger("telvaclient");
        ASSERT_NE(log, nullptr);
        qel::LoggerConfig config("telvaclient", level, qel::LOG_OUTPUT_FILE);
        config.file = file;
        log->configure(config);
    }
    void silenceClientLog()
    {
        client.logger("telvaclient")
            ->configure(qel::LoggerConfig("telvaclient", qel::LOG_LEVEL_FATAL, qel::LOG_OUTPUT_NONE));
    }

    LibClient client;
};

// A kind of service the table runs against.
struct PeerKind {
    const char* name;
    std::function<std::unique_ptr<ServicePeer>()> start;
};

void PrintTo(const PeerKind& kind, std::ostream* out)
{
    *out << kind.name;
}

class ClientEntryTable : public ClientTest, public testing::WithParamInterface<PeerKind> {
protected:
    void SetUp() override
    {
        ClientTest::SetUp();
        peer = GetParam().start();
        client.connect(peer->address().c_str());
        peer->takeRequests();
    }

    // Runs the case and checks what reached the service and what came back.
    // Each case starts on a fresh connection, as a program's first call: a
    // read of a countdown right after its device's detail is answered from
    // that detail, which the cases of one cycle test apart.
    void expectCarried(const EntryCase& c)
    {
        client.connect(peer->address().c_str());
        peer->takeRequests();
        std::string result;
        try {
            result = c.call(client);
        } catch (const qel::Exception& e) {
            ADD_FAILURE() << c.entry << " failed: " << e.getMessage();
        }
        EXPECT_EQ(joined(peer->takeRequests()), joined(c.requests)) << c.entry;
        EXPECT_EQ(result, c.result) << c.entry;
    }

    void expectRefused(const EntryCase& c, const std::vector<std::string>& requests)
    {
        expectFailure([&] { c.call(client); }, -305, "Error executing libclient::" + c.entry + "().");
        EXPECT_EQ(joined(peer->takeRequests()), joined(requests)) << c.entry;
    }

    std::unique_ptr<ServicePeer> peer;
};

TEST_P(ClientEntryTable, EveryEntryPointCarriesItsRequestAndFillsItsResult)
{
    for (const EntryCase& c : entryCases(peer->facts(), nullptr))
        expectCarried(c);
}

// Routes without a per-computer form refuse a computer without asking.
TEST_P(ClientEntryTable, PerComputerFormsGoBelowTheComputer)
{
    for (const EntryCase& c : entryCases(peer->facts(), peer->facts().computer.c_str())) {
        if (c.perComputer)
            expectCarried(c);
        else
            expectRefused(c, {});
    }
}

TEST_P(ClientEntryTable, AnUnknownDeviceIsAFailure)
{
    Facts unknown = peer->facts();
    unknown.id = "NOSUCHDEV1";
    unknown.spareId = "NOSUCHDEV2";
    for (const EntryCase& c : entryCases(unknown, nullptr)) {
        if (c.aboutDevice)
            expectRefused(c, {c.requests.front()});
    }
}

TEST_P(ClientEntryTable, AnUnknownComputerIsAFailure)
{
    for (const EntryCase& c : entryCases(peer->facts(), "198.51.100.7")) {
        if (c.entry == "getVersion" || c.entry == "getDeviceList" || c.entry == "getDevice" ||
            c.entry == "manualDevShutdown")
            expectRefused(c, {c.requests.front()});
    }
}

INSTANTIATE_TEST_SUITE_P(Service, ClientEntryTable,
                         testing::Values(PeerKind{"Stub", [] { return std::make_unique<StubPeer>(); }}),
                         [](const testing::TestParamInfo<PeerKind>& info) { return std::string(info.param.name); });

bool succeeds(const std::function<void()>& call)
{
    try {
        call();
        return true;
    } catch (const qel::Exception&) {
        return false;
    }
}

// Against the stub alone: answers and failures a running service never gives.
class ClientStubTest : public ClientTest {
protected:
    void SetUp() override
    {
        ClientTest::SetUp();
        client.connect(peer.address().c_str());
        peer.takeRequests();
    }

    const std::string& id() const { return peer.facts().id; }

    StubPeer peer;
};

TEST_F(ClientStubTest, OnlyA2xxJsonAnswerIsSuccess)
{
    const std::string redirect = peer.address() + "/mon/1.1/device/" + id();
    struct Case {
        int status;
        const char* type;
        const char* body;
        bool readSucceeds;
        bool commandSucceeds;
    } cases[] = {
        {200, "text/html", "<html><body>Tarvello</body></html>", false, false},
        {200, "application/json", "not json", false, false},
        {200, "application/json", "[1, 2]", false, false},
        {200, "text/plain", "{}", false, false},
        {404, "text/html", "<html>Not Found</html>", false, false},
        {500, "application/json", R"J({"error": "Device not found. (id=x)"})J", false, false},
        {302, "text/html", "", false, false},
        {204, "application/json", "", false, true},
        {200, "application/json", "", false, true},
        {200, "application/json", R"({"device": {"id": "SIM1200001", "regressive": {"value": 0}}})", true, true},
    };
    for (const Case& c : cases) {
        peer.stub().answerEverything(c.status, c.type, c.body, {{"Location", redirect}});
        const std::string what = std::to_string(c.status) + " " + c.type + " " + c.body;
        EXPECT_EQ(succeeds([&] { client.device(id().c_str()); }), c.readSucceeds) << what;
        EXPECT_EQ(succeeds([&] { client.manualDevShutdown(id().c_str()); }), c.commandSucceeds) << what;
        // One request each: a redirect is not followed.
        EXPECT_EQ(peer.takeRequests().size(), 2u) << what;
    }
}

TEST_F(ClientStubTest, ADetailWithoutCountdownIsNoCountdown)
{
    peer.stub().answerEverything(200, "application/json", R"({"device": {"id": "SIM1200001"}})");
    expectFailure([&] { client.counter(id().c_str()); }, -305, "Error executing libclient::getRegressiveCounter().");
    expectFailure([&] { client.counters(); }, -305, "Error executing libclient::getRegressiveCounterList().");
}

TEST_F(ClientStubTest, IdsAndAddressesArePathSegments)
{
    expectFailure([&] { client.device("a b/c?d#%\xC3\xA9"); }, -305, "Error executing libclient::getDevice().");
    expectFailure([&] { client.device(nullptr, "10.0.0.1/x", "..x"); }, -305, "Error executing libclient::getDevice().");
    EXPECT_EQ(peer.takeRequests(), (std::vector<std::string>{"GET /mon/1.1/device/a%20b%2Fc%3Fd%23%25%C3%A9",
                                                              "GET /mon/1.1/computer/10.0.0.1%2Fx/device/..x"}));
    // Segments that would name another resource never leave the library.
    for (const char* id : {"", "..", "."})
        expectFailure([&] { client.manualDevShutdown(id); }, -305, "Error executing libclient::manualDevShutdown().");
    expectFailure([&] { client.manualDevShutdown(nullptr); }, -305, "Error executing libclient::manualDevShutdown().");
    expectFailure([&] { client.device(nullptr, "..", id().c_str()); }, -305, "Error executing libclient::getDevice().");
    EXPECT_TRUE(peer.takeRequests().empty());
}

TEST_F(ClientStubTest, ConnectsOnlyToAServiceThatSpeaksItsApi)
{
    const std::string hostAndPort = peer.address().substr(std::string("http://").size());
    struct Case {
        std::string address;
        bool connects;
    } cases[] = {
        {peer.address(), true},
        {hostAndPort, true},
        {"HTTP://" + hostAndPort, true},
        {"http://localhost" + hostAndPort.substr(hostAndPort.find(':')), true},
        {"https://" + hostAndPort, false},
        {"http://user@" + hostAndPort, false},
        {peer.address() + "/other", true},  // a path after the port is no part of the address
        {"http://127.0.0.1/x:" + hostAndPort.substr(hostAndPort.find(':') + 1), false},
        {"", false},
        {"http://127.0.0.1:70000", false},
    };
    for (const Case& c : cases) {
        client.disconnect();
        if (c.connects) {
            client.connect(c.address.c_str());
        } else {
            expectFailure([&] { client.connect(c.address.c_str()); }, -305, "Error executing libclient::connect().");
        }
        EXPECT_EQ(client.isConnected(), c.connects) << c.address;
    }
    EXPECT_EQ(peer.takeRequests(), std::vector<std::string>(5, "GET /mon"));

    // A failed connect leaves the handle disconnected.
    peer.stub().answerEverything(200, "application/json", R"({"uri": "/mon/2.0"})");
    expectFailure([&] { client.connect(peer.address().c_str()); }, -305, "Error executing libclient::connect().");
    EXPECT_FALSE(client.isConnected());
    peer.stub().answerEverything(200, "text/html", "<html><body>Tarvello</body></html>");
    expectFailure([&] { client.connect(peer.address().c_str()); }, -305, "Error executing libclient::connect().");
    EXPECT_FALSE(client.isConnected());
    expectFailure([&] { client.devices(); }, -305, "Error executing libclient::getDeviceList().");
}

TEST_F(ClientStubTest, TheConnectionIsNamedByItsHost)
{
    EXPECT_EQ(client.hostList(), std::vector<std::string>{kLocal});
    EXPECT_TRUE(client.isConnected(kLocal));
    EXPECT_FALSE(client.isConnected("ups-host"));
    EXPECT_EQ(client.device(kLocal, id().c_str()).id, id());
    expectFailure([&] { client.device("ups-host", id().c_str()); }, -305, "Error executing libclient::getDevice().");
    expectFailure([&] { client.disconnect("ups-host"); }, -305, "Error executing libclient::disconnect().");
    EXPECT_TRUE(client.isConnected());
    EXPECT_EQ(peer.takeRequests().size(), 1u);

    client.disconnect(kLocal);
    EXPECT_FALSE(client.isConnected());
    EXPECT_TRUE(client.hostList().empty());
    expectFailure([&] { client.device(id().c_str()); }, -305, "Error executing libclient::getDevice().");
    client.disconnect();  // what unloading does first
    EXPECT_TRUE(peer.takeRequests().empty());
}

TEST_F(ClientStubTest, ProxySettingsOfTheEnvironmentAreIgnored)
{
    const char* const variables[] = {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"};
    for (const char* variable : variables)
        setenv(variable, "http://127.0.0.1:9", 1);
    const std::string name = client.device(id().c_str()).name;
    for (const char* variable : variables)
        unsetenv(variable);
    EXPECT_EQ(name, "Tarvello Sim 1200");
    EXPECT_EQ(peer.takeRequests(), std::vector<std::string>{"GET /mon/1.1/device/" + id()});
}

// The requests that reached a stub, by what they asked for, so that threads
// reading different devices of one service each see their own.
class RequestsByAsk {
public:
    explicit RequestsByAsk(RestServiceStub& stub) : fStub(stub) {}

    // The requests that asked for `ask` since the last call for it.
    std::vector<teststub::Exchange> take(const std::string& ask)
    {
        const std::lock_guard<std::mutex> lock(fLock);
        sortArrivals();
        return std::exchange(fPending[ask], {});
    }
    // The requests no call took as its own, one line each.
    std::string others()
    {
        const std::lock_guard<std::mutex> lock(fLock);
        sortArrivals();
        std::string lines;
        for (const auto& [request, exchanges] : fPending)
            lines += exchanges.empty() ? "" : request + " x" + std::to_string(exchanges.size()) + "\n";
        return lines;
    }

private:
    void sortArrivals()
    {
        for (teststub::Exchange& exchange : fStub.takeExchanges())
            fPending[exchange.requestWithBody()].push_back(std::move(exchange));
    }

    RestServiceStub& fStub;
    std::mutex fLock;
    std::map<std::string, std::vector<teststub::Exchange>> fPending;
};

// "+12.3 ms": the time from `start` to `then`.
std::string since(Clock::time_point start, Clock::time_point then)
{
    std::ostringstream text;
    text.setf(std::ios::fixed);
    text.precision(1);
    text << std::showpos << std::chrono::duration<double, std::milli>(then - start).count() << " ms";
    return text.str();
}

// Whether and when the stub answered the requests of a call, counted from
// the call's start: an answer queued long before the call gave up tells a
// client that stalled from a stub that stayed silent. The server sends a
// queued answer as soon as the stub's handler returns.
std::string stubAnswers(Clock::time_point start, const std::vector<teststub::Exchange>& exchanges)
{
    if (exchanges.empty())
        return "no request of it reached the stub's handler";
    std::string text;
    for (const teststub::Exchange& exchange : exchanges) {
        text += (text.empty() ? "the stub got " : "; then ") + exchange.request() + " at " +
                since(start, exchange.received) + " and queued its answer (" + std::to_string(exchange.status) +
                ") at " + since(start, exchange.answered);
    }
    return text;
}

// Two threads on one handle and a second handle on another service: every
// call gets its own answer. The devices have countdowns of their own, so a
// countdown taken from another thread's detail shows. How many reads a
// countdown saves depends on how fast the calls follow each other, which
// the memo's own test drives by its clock; what holds at any speed is that a
// device read asks once and a countdown read at most once more.
TEST_F(ClientStubTest, HandlesServeSeveralThreadsAtOnce)
{
    Facts facts = sampleFacts();
    facts.data.devices.at(facts.spareId).countdown =
        fromJson<tarvello::Regressive>(R"({"cause": 2, "value": 52000, "active": 1})");
    StubPeer own(facts);
    StubPeer other;
    // A failed call tells only that it failed; the client's log holds why
    // (libcurl's reason, or the answer), and goes with the failures, each of
    // which says when the stub got the call's requests and answered them.
    QTemporaryDir logDir;
    const std::string logFile = logDir.path().toStdString() + "/client.log";
    ASSERT_NO_FATAL_FAILURE(logClientTo(logFile, qel::LOG_LEVEL_WARNING));
    client.connect(own.address().c_str());
    LibClient second;
    second.load(CLIENT_LIBRARY);
    second.connect(other.address().c_str());
    own.takeRequests();
    other.takeRequests();
    RequestsByAsk ownAsks(own.stub());
    RequestsByAsk otherAsks(other.stub());

    constexpr int kCalls = 20;
    std::mutex failuresLock;
    std::vector<std::string> failures;
    auto hammer = [&](const char* thread, LibClient& c, RequestsByAsk& asks, const std::string& id,
                      int64_t countdown) {
        const std::string ask = "GET /mon/1.1/device/" + id;
        auto fail = [&](int call, const std::string& what) {
            const std::lock_guard<std::mutex> lock(failuresLock);
            failures.push_back(std::string(thread) + " " + id + " call " + std::to_string(call) + ": " + what);
        };
        for (int i = 0; i < kCalls; ++i) {
            // Times in the failures count from here.
            const Clock::time_point started = Clock::now();
            auto asked = [&](const char* read, size_t least, size_t most) {
                const std::vector<teststub::Exchange> exchanges = asks.take(ask);
                if (exchanges.size() < least || exchanges.size() > most)
                    fail(i, std::string("the ") + read + " read asked " + std::to_string(exchanges.size()) +
                                " times; " + stubAnswers(started, exchanges));
            };
            // What the failed call asked is no part of the next one's count.
            auto failed = [&](const std::string& what) {
                fail(i, what + " at " + since(started, Clock::now()) + "; " + stubAnswers(started, asks.take(ask)));
            };
            try {
                if (c.device(id.c_str()).id != id)
                    fail(i, "another device's detail");
                asked("device", 1, 1);
                if (const int64_t value = c.counter(id.c_str()).value(); value != countdown)
                    fail(i, "countdown " + std::to_string(value));
                asked("countdown", 0, 1);
            } catch (const qel::Exception& e) {
                failed(e.getMessage());
            } catch (...) {
                failed("an unknown failure");
            }
        }
    };
    std::thread a([&] { hammer("a", client, ownAsks, facts.id, 41000); });
    std::thread b([&] { hammer("b", client, ownAsks, facts.spareId, 52000); });
    std::thread c([&] { hammer("c", second, otherAsks, other.facts().id, 41000); });
    a.join();
    b.join();
    c.join();
    silenceClientLog();
    EXPECT_EQ(joined(failures), "") << "The client's log:\n" << readFile(logFile);
    EXPECT_EQ(ownAsks.others(), "");
    EXPECT_EQ(otherAsks.others(), "");
    second.unload();
}

// A cycle of a client program: the devices, then each one's countdown and
// shutdown settings, as the shutdown agent and the tray notifier read them.
// What comes back is always what the service holds.
struct CycleCase {
    const char* what;
    // Runs after the list, before the parts are read.
    std::function<void(LibClient&, const std::string& id)> between;
    // Whose parts the service is asked for: "" none, "id" the table's
    // device, "all" every device.
    std::string asked;
};

// Whether everything since `began` happened within the memo's window, so
// that whatever it kept was still fresh when taken: then the reads are
// answered as in a cycle of a client; on a machine slow enough to outlast the
// window they may ask the service again.
bool withinTheMemosWindow(Clock::time_point began)
{
    return Clock::now() - began < tarvello::clientlib::ReadMemo::LIFETIME;
}

// What reads asked the service: exactly `fresh` when the memo's window held,
// else at least that and at most one request per read (`perRead`).
void expectAsked(std::vector<std::string> arrived, bool withinWindow, std::vector<std::string> fresh,
                 std::vector<std::string> perRead)
{
    std::sort(arrived.begin(), arrived.end());
    std::sort(fresh.begin(), fresh.end());
    std::sort(perRead.begin(), perRead.end());
    if (withinWindow) {
        EXPECT_EQ(joined(arrived), joined(fresh));
        return;
    }
    EXPECT_TRUE(std::includes(arrived.begin(), arrived.end(), fresh.begin(), fresh.end())) << joined(arrived);
    EXPECT_TRUE(std::includes(perRead.begin(), perRead.end(), arrived.begin(), arrived.end())) << joined(arrived);
}

TEST_F(ClientStubTest, ACycleReadsEachDeviceOnceAndItsPartsFromItsDetail)
{
    const CycleCase cases[] = {
        {"one cycle", [](LibClient&, const std::string&) {}, ""},
        // A part taken once is asked for again.
        {"parts read twice",
         [](LibClient& c, const std::string& id) {
             c.counter(id.c_str());
             c.devShutdownConfig(id.c_str());
         },
         "id"},
        // What a write changed, the details before it may not show.
        {"a write between", [](LibClient& c, const std::string& id) { c.cancelDevShutdown(id.c_str()); }, "all"},
    };
    for (const CycleCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Clock::time_point began = Clock::now();
        const tarvello::DeviceMap devices = client.devices();
        ASSERT_EQ(devices.size(), 2u);
        std::vector<std::string> listed{"GET /mon/1.1/device"};
        std::vector<std::string> parts;
        std::vector<std::string> everyPart;
        for (const auto& [deviceId, device] : devices) {
            const std::string dev = "/mon/1.1/device/" + deviceId;
            listed.push_back("GET " + dev);
            if (c.asked == "all" || (c.asked == "id" && deviceId == id()))
                parts.insert(parts.end(), {"GET " + dev, "GET " + dev + "/shutcfg"});
            everyPart.insert(everyPart.end(), {"GET " + dev, "GET " + dev + "/shutcfg"});
        }
        // After the first cycle the details go out together with the list,
        // in no set order.
        std::vector<std::string> arrived = peer.takeRequests();
        std::sort(arrived.begin(), arrived.end());
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(joined(arrived), joined(listed));
        c.between(client, id());
        peer.takeRequests();
        for (const auto& [deviceId, device] : devices) {
            const teststub::StubDevice& held = peer.facts().data.devices.at(deviceId);
            EXPECT_EQ(textOf(client.counter(deviceId.c_str())), textOf(held.countdown)) << deviceId;
            EXPECT_EQ(textOf(client.devShutdownConfig(deviceId.c_str())), textOf(held.shutdown)) << deviceId;
        }
        expectAsked(peer.takeRequests(), withinTheMemosWindow(began), parts, everyPart);
    }
}

// The MQTT connector's cycle: the devices, then the list of countdowns, which
// takes the ids of the list just read and each countdown from its detail.
// A second list of countdowns asks the service again.
TEST_F(ClientStubTest, CountdownsAfterTheDevicesComeFromTheirListAndDetails)
{
    const Clock::time_point began = Clock::now();
    client.devices();
    peer.takeRequests();
    const tarvello::RegressiveMap countdowns = client.counters();
    std::vector<std::string> perRead{"GET /mon/1.1/device"};
    for (const auto& [deviceId, device] : peer.facts().data.devices)
        perRead.push_back("GET /mon/1.1/device/" + deviceId);
    expectAsked(peer.takeRequests(), withinTheMemosWindow(began), {}, perRead);
    ASSERT_EQ(countdowns.size(), 2u);
    for (const auto& [deviceId, countdown] : countdowns)
        EXPECT_EQ(textOf(countdown), textOf(peer.facts().data.devices.at(deviceId).countdown)) << deviceId;

    const tarvello::RegressiveMap again = client.counters();
    std::vector<std::string> asked{"GET /mon/1.1/device"};
    for (const auto& [deviceId, countdown] : again)
        asked.push_back("GET /mon/1.1/device/" + deviceId);
    EXPECT_EQ(joined(peer.takeRequests()), joined(asked));
    EXPECT_EQ(again.size(), 2u);
}

// A settings write through the handle shows at the next read of the
// settings, also right after a detail that held the old ones.
TEST_F(ClientStubTest, SettingsReadAfterAWriteAreTheWrittenOnes)
{
    client.devices();
    tarvello::DeviceShutCfg shutdown = peer.facts().data.devices.at(id()).shutdown;
    shutdown.counterOpBattery = 7;
    client.updDevShutdownConfig(id().c_str(), &shutdown);
    EXPECT_EQ(textOf(client.devShutdownConfig(id().c_str())), textOf(shutdown));
}

// A listening socket on a free loopback port that takes connections and
// never answers them by itself; closed when it goes.
class LoopbackListener {
public:
    LoopbackListener() : fSocket(::socket(AF_INET, SOCK_STREAM, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (bind(fSocket, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fSocket, 8) != 0 ||
            getsockname(fSocket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("no loopback listener");
        fPort = ntohs(address.sin_port);
    }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;
    ~LoopbackListener() { close(fSocket); }

    int socket() const { return fSocket; }
    std::string address() const { return "http://127.0.0.1:" + std::to_string(fPort); }

private:
    int fSocket;
    unsigned fPort = 0;
};

// A loopback HTTP service that answers GETs from a table of paths and bodies
// (the API's version for any other path), on the connection each came on. It
// counts the connections it accepted and records every request in order of
// arrival. One path's answer can be held until another path was asked for,
// at most a bounded while, to show which requests went out together.
class ScriptedService {
public:
    static constexpr std::chrono::seconds HOLD_LIMIT{3};

    ScriptedService() : fSocket(fListener.socket())
    {
        fThread = std::thread([this] { serve(); });
    }
    ScriptedService(const ScriptedService&) = delete;
    ScriptedService& operator=(const ScriptedService&) = delete;
    // Ends the connections a client still keeps open, then the listener.
    ~ScriptedService()
    {
        shutdown(fSocket, SHUT_RDWR);
        {
            const std::lock_guard<std::mutex> lock(fLock);
            fStopped = true;
            for (int connection : fConnections)
                shutdown(connection, SHUT_RDWR);
        }
        fArrived.notify_all();
        fThread.join();
    }

    std::string address() const { return fListener.address(); }
    int accepted() const { return fAccepted; }

    // The answer to a GET of `path`: 200 with the body, or the status given.
    void answer(const std::string& path, const std::string& body, int status = 200)
    {
        const std::lock_guard<std::mutex> lock(fLock);
        fAnswers[path] = {status, body};
    }
    // The answer to `path` waits until `awaited` was asked for.
    void hold(const std::string& path, const std::string& awaited)
    {
        const std::lock_guard<std::mutex> lock(fLock);
        fHeld = {path, awaited};
    }
    // Whether each held answer saw what it waited for, in order.
    std::vector<bool> holdOutcomes()
    {
        const std::lock_guard<std::mutex> lock(fLock);
        return fHoldOutcomes;
    }
    std::vector<std::string> takeRequests()
    {
        const std::lock_guard<std::mutex> lock(fLock);
        return std::move(fRequests);
    }

private:
    void serve()
    {
        std::vector<std::thread> connections;
        for (int connection; (connection = accept(fSocket, nullptr, nullptr)) >= 0;) {
            ++fAccepted;
            const std::lock_guard<std::mutex> lock(fLock);
            if (fStopped) {
                close(connection);
                break;
            }
            fConnections.push_back(connection);
            connections.emplace_back([this, connection] { talk(connection); });
        }
        for (std::thread& connection : connections)
            connection.join();
        for (int connection : fConnections)
            close(connection);
    }

    // Every request head (the client's GETs carry no body) gets one answer.
    void talk(int connection)
    {
        std::string received;
        char buffer[4096];
        for (ssize_t got; (got = recv(connection, buffer, sizeof(buffer), 0)) > 0;) {
            received.append(buffer, static_cast<std::size_t>(got));
            for (std::size_t end; (end = received.find("\r\n\r\n")) != std::string::npos;) {
                const std::string line = received.substr(0, received.find("\r\n"));
                received.erase(0, end + 4);
                const std::string reply = replyTo(line.substr(0, line.rfind(' ')));
                if (send(connection, reply.data(), reply.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(reply.size()))
                    return;
            }
        }
    }

    std::string replyTo(const std::string& request)
    {
        std::unique_lock<std::mutex> lock(fLock);
        fRequests.push_back(request);
        fArrived.notify_all();
        const std::string path = request.substr(request.find(' ') + 1);
        if (fHeld && fHeld->first == path) {
            const std::string awaited = "GET " + fHeld->second;
            const bool seen = fArrived.wait_for(lock, HOLD_LIMIT, [&] {
                return fStopped || std::find(fRequests.begin(), fRequests.end(), awaited) != fRequests.end();
            });
            fHoldOutcomes.push_back(seen && !fStopped);
        }
        const auto found = fAnswers.find(path);
        const std::pair<int, std::string> answer =
            found != fAnswers.end() ? found->second : std::pair<int, std::string>{200, R"({"uri": "/mon/1.1"})"};
        return "HTTP/1.1 " + std::to_string(answer.first) + " X\r\nContent-Type: application/json\r\n" +
               "Content-Length: " + std::to_string(answer.second.size()) + "\r\n\r\n" + answer.second;
    }

    const LoopbackListener fListener;
    const int fSocket;
    std::atomic<int> fAccepted{0};
    std::mutex fLock;
    std::condition_variable fArrived;
    bool fStopped = false;
    std::map<std::string, std::pair<int, std::string>> fAnswers;
    std::optional<std::pair<std::string, std::string>> fHeld;
    std::vector<bool> fHoldOutcomes;
    std::vector<std::string> fRequests;
    std::vector<int> fConnections;  // closed once their threads are over
    std::thread fThread;
};

// A client that asks every few seconds keeps its connection: the service
// accepts one, not one per request.
TEST_F(ClientStubTest, RequestsOfAHandleShareOneConnection)
{
    ScriptedService service;
    for (int i = 0; i < 5; ++i)
        client.connect(service.address().c_str());
    EXPECT_EQ(service.accepted(), 1);
}

// The devices of a service scripted cycle by cycle: what each list names and
// each device's name.
class DeviceCycles {
public:
    explicit DeviceCycles(ScriptedService& service) : fService(service) {}

    static std::string listPath() { return "/mon/1.1/device"; }
    static std::string detailPath(const std::string& id) { return listPath() + "/" + id; }

    // The service lists these devices, each under its name; a device it no
    // longer lists is not found.
    void set(const std::map<std::string, std::string>& devices)
    {
        std::string list;
        for (const auto& [id, name] : devices) {
            list += std::string(list.empty() ? "" : ",") + R"({"id": ")" + id + R"("})";
            tarvello::Device device;
            device.id = id;
            device.userName = name;
            qel::JsonObject detail;
            detail.setValue("device", qel::JsonValue(device.toJson()));
            fService.answer(detailPath(id), qel::JsonDocument(detail).toString());
        }
        for (const auto& [id, name] : fLast) {
            if (!devices.count(id))
                fService.answer(detailPath(id), R"({"error": "Device not found."})", 404);
        }
        fService.answer(listPath(), R"({"devices": [)" + list + "]}");
        fLast = devices;
    }

private:
    ScriptedService& fService;
    std::map<std::string, std::string> fLast;
};

std::map<std::string, std::string> namesOf(const tarvello::DeviceMap& devices)
{
    std::map<std::string, std::string> names;
    for (const auto& [id, device] : devices)
        names[id] = device.userName;
    return names;
}

std::vector<std::string> sorted(std::vector<std::string> lines)
{
    std::sort(lines.begin(), lines.end());
    return lines;
}

// A client reading its devices every cycle asks for the details of the
// devices the last list named together with the list, so one wait collects
// their answers: the list's answer is held until those requests came. What
// it returns is what the service says in that cycle; a device new to the
// list is read once the list has come, and one that left it is passed over.
TEST_F(ClientStubTest, TheDevicesOfACycleAreAskedForTogether)
{
    ScriptedService service;
    DeviceCycles cycles(service);
    client.connect(service.address().c_str());
    const std::string list = "GET " + DeviceCycles::listPath();
    auto detail = [](const std::string& id) { return "GET " + DeviceCycles::detailPath(id); };

    struct Cycle {
        std::map<std::string, std::string> devices;
        // Held until it came: the list's answer waits for this detail.
        std::string awaited;
        std::vector<std::string> together;
        std::vector<std::string> after;
    };
    const Cycle cycles_[] = {
        {{{"A1", "first"}}, "", {list}, {detail("A1")}},
        {{{"A1", "renamed"}}, "A1", {list, detail("A1")}, {}},
        {{{"A1", "again"}, {"B2", "new"}}, "A1", {list, detail("A1")}, {detail("B2")}},
        {{{"B2", "kept"}}, "B2", {list, detail("A1"), detail("B2")}, {}},
        {{}, "B2", {list, detail("B2")}, {}},
    };
    std::size_t holds = 0;
    for (const Cycle& cycle : cycles_) {
        SCOPED_TRACE(cycle.together.size());
        cycles.set(cycle.devices);
        if (!cycle.awaited.empty()) {
            service.hold(DeviceCycles::listPath(), DeviceCycles::detailPath(cycle.awaited));
            ++holds;
        }
        service.takeRequests();
        EXPECT_EQ(namesOf(client.devices()), cycle.devices);
        const std::vector<std::string> requests = service.takeRequests();
        ASSERT_EQ(requests.size(), cycle.together.size() + cycle.after.size());
        EXPECT_EQ(sorted({requests.begin(), requests.begin() + static_cast<long>(cycle.together.size())}),
                  sorted(cycle.together));
        EXPECT_EQ(std::vector<std::string>(requests.begin() + static_cast<long>(cycle.together.size()), requests.end()),
                  cycle.after);
    }
    EXPECT_EQ(service.holdOutcomes(), std::vector<bool>(holds, true));
}

// Threads reading the devices through one handle at once each get the
// service's whole answer.
TEST_F(ClientStubTest, ConcurrentDeviceReadsOfAHandleEachGetTheirAnswer)
{
    constexpr int kCalls = 20;
    std::map<std::string, std::string> expected;
    for (const auto& [deviceId, held] : peer.facts().data.devices)
        expected[deviceId] = held.state.userName;
    std::atomic<int> failures{0};
    auto read = [&] {
        for (int i = 0; i < kCalls; ++i) {
            try {
                if (namesOf(client.devices()) != expected)
                    ++failures;
            } catch (...) {
                ++failures;
            }
        }
    };
    std::thread a(read);
    std::thread b(read);
    a.join();
    b.join();
    EXPECT_EQ(failures, 0);
}

// The settings a client stores arrive whole, the schedule's masks included.
TEST_F(ClientStubTest, StoredSettingsArriveWhole)
{
    tarvello::DeviceSchedule schedule = peer.facts().data.devices.at(id()).schedule;
    schedule.allWeekDay = 0x41;  // Sunday and Saturday
    schedule.allMonth = 0x801;   // January and December
    schedule.hourOn = 6;
    client.updDevSchedule(id().c_str(), &schedule);
    tarvello::DeviceShutCfg shutdown = peer.facts().data.devices.at(id()).shutdown;
    shutdown.counterOpBattery = 3;
    shutdown.cliRun = "/opt/backup/stop";
    client.updDevShutdownConfig(id().c_str(), &shutdown);

    const teststub::StubDevice held = peer.stub().data().devices.at(id());
    EXPECT_EQ(textOf(held.schedule), textOf(schedule));
    EXPECT_EQ(textOf(held.shutdown), textOf(shutdown));
    EXPECT_EQ(textOf(client.devSchedule(id().c_str())), textOf(schedule));
}

// A command the service withheld from this client ("cliRun": null) reads as
// neither the empty text nor a command, and storing what was read asks the
// service to keep the stored command (null again), never to erase it.
TEST_F(ClientStubTest, AWithheldCommandIsToldApartFromAnEmptyOneAndAStoreKeepsIt)
{
    struct Case {
        const char* answered;
        std::string read;
    } cases[] = {
        {"null", tarvello::withheldCommand()},
        {R"("")", ""},
        {R"("/opt/backup/stop")", "/opt/backup/stop"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answered);
        peer.stub().answerEverything(200, "application/json",
                                     R"({"id": ")" + id() + R"(", "enabled": 1, "cliShutEnabled": 1, "cliRun": )" +
                                         c.answered + "}");
        tarvello::DeviceShutCfg read = client.devShutdownConfig(id().c_str());
        EXPECT_EQ(read.cliRun, c.read);
        peer.takeRequests();
        client.updDevShutdownConfig(id().c_str(), &read);
        const std::vector<teststub::Exchange> sent = peer.stub().takeExchanges();
        ASSERT_EQ(sent.size(), 1u);
        const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(sent.front().body)).object();
        EXPECT_EQ(QJsonDocument(QJsonObject{{"cliRun", body.value("cliRun")}}).toJson(QJsonDocument::Compact)
                      .toStdString(),
                  std::string(R"({"cliRun":)") + c.answered + "}");
    }
}

TEST_F(ClientStubTest, AServiceThatStoppedFailsAtOnce)
{
    peer.stub().stop();
    const auto began = Clock::now();
    expectFailure([&] { client.devices(); }, -305, "Error executing libclient::getDeviceList().");
    expectFailure([&] { client.manualDevShutdown(id().c_str()); }, -305,
                  "Error executing libclient::manualDevShutdown().");
    EXPECT_LT(Clock::now() - began, std::chrono::seconds(2));
    client.disconnect();
    expectFailure([&] { client.connect(peer.address().c_str()); }, -305, "Error executing libclient::connect().");
}

// A loopback port that takes connections and never answers.
using SilentService = LoopbackListener;

TEST_F(ClientStubTest, AServiceThatNeverAnswersFailsWithinTheTimeOut)
{
    SilentService silent;
    client.disconnect();
    const auto began = Clock::now();
    expectFailure([&] { client.connect(silent.address().c_str()); }, -305, "Error executing libclient::connect().");
    const auto waited = Clock::now() - began;
    // The time-out is 5 s; a busy machine may add to it, a call that hangs
    // goes on past any bound.
    EXPECT_GE(waited, std::chrono::seconds(4));
    EXPECT_LT(waited, std::chrono::seconds(15));
}

int countOf(const std::string& text, const std::string& part)
{
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// A client polling a service that fails writes one line for it, another when
// it fails differently, and one (at the failures' level) when the service
// answers again.
TEST_F(ClientStubTest, RepeatedFailuresAreLoggedOnce)
{
    QTemporaryDir dir;
    const std::string logFile = dir.path().toStdString() + "/client.log";
    ASSERT_NO_FATAL_FAILURE(logClientTo(logFile, qel::LOG_LEVEL_INFO));

    for (int poll = 0; poll < 3; ++poll)
        EXPECT_THROW(client.device("NOSUCHDEV1"), qel::Exception);
    EXPECT_THROW(client.device("NOSUCHDEV2"), qel::Exception);
    client.device(id().c_str());
    client.device(id().c_str());
    silenceClientLog();

    const std::string text = readFile(logFile);
    EXPECT_EQ(countOf(text, "[WARNING]"), 3) << text;
    EXPECT_EQ(countOf(text, "GET /mon/1.1/device/NOSUCHDEV1: HTTP 404 Device not found. (id=NOSUCHDEV1)"), 1) << text;
    EXPECT_EQ(countOf(text, "[WARNING] {telvaclient} ServiceClient: <getDevice> the service answers again"), 1) << text;
}

// Answers every request with a body broken off after a number of bytes that
// grows from one answer to the next, so that libcurl's reason ("transfer
// closed with 101 bytes remaining to read") differs in every call while the
// failure stays the same.
class BreakingService {
public:
    BreakingService() : fSocket(fListener.socket())
    {
        fServer = std::thread([this] { serve(); });
    }
    BreakingService(const BreakingService&) = delete;
    BreakingService& operator=(const BreakingService&) = delete;
    ~BreakingService()
    {
        // Ends the accept of the serving thread.
        shutdown(fSocket, SHUT_RDWR);
        fServer.join();
    }

    std::string address() const { return fListener.address(); }

private:
    void serve()
    {
        for (int answered = 1;; ++answered) {
            const int peer = accept(fSocket, nullptr, nullptr);
            if (peer < 0)
                return;
            // The whole head first: unread bytes would turn the close into a reset.
            std::string head;
            char buffer[1024];
            ssize_t got = 1;
            while (head.find("\r\n\r\n") == std::string::npos && got > 0) {
                got = recv(peer, buffer, sizeof(buffer), 0);
                if (got > 0)
                    head.append(buffer, static_cast<std::size_t>(got));
            }
            const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                       std::to_string(101 + answered) + "\r\n\r\n{";
            send(peer, answer.data(), answer.size(), MSG_NOSIGNAL);
            close(peer);
        }
    }

    const LoopbackListener fListener;
    const int fSocket;
    std::thread fServer;
};

// The fault: the failure's text holds numbers that change from call to call
// (libcurl's elapsed milliseconds and byte counts, a service's own error
// text), and a client polling every 3 s logged it on every poll. Each kind of
// failure is one line, and its end another, both at the level a shipped
// configuration keeps (WARNING).
TEST_F(ClientStubTest, AFailureIsLoggedOnceHoweverItsTextVaries)
{
    QTemporaryDir dir;
    RestServiceStub busy(peer.facts().data);
    busy.startOnAnyPort();
    BreakingService breaking;
    struct Case {
        const char* what;
        std::string address;
        // Readies the answer of the next poll.
        std::function<void(int poll)> before;
        const char* failure;
    } cases[] = {
        {"busy, with an error text that changes",
         busy.address(),
         [&](int poll) {
             busy.answerEverything(503, "application/json",
                                   "{\"error\":\"Busy for " + std::to_string(poll * 7) + " ms\"}");
         },
         "GET /mon: HTTP 503 Busy for 0 ms"},
        {"answers broken off", breaking.address(), [](int) {},
         "GET /mon: transfer closed with 101 bytes remaining to read"},
    };
    int rowNumber = 0;
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        const std::string logFile = dir.path().toStdString() + "/client" + std::to_string(++rowNumber) + ".log";
        ASSERT_NO_FATAL_FAILURE(logClientTo(logFile, qel::LOG_LEVEL_WARNING));

        for (int poll = 0; poll < 4; ++poll) {
            row.before(poll);
            EXPECT_THROW(client.connect(row.address.c_str()), qel::Exception);
        }
        client.connect(peer.address().c_str());
        silenceClientLog();

        const std::string text = readFile(logFile);
        EXPECT_EQ(countOf(text, "\n"), 2) << text;
        EXPECT_EQ(countOf(text, std::string("[WARNING] {telvaclient} ServiceClient: <connectCli> ") + row.failure), 1)
            << text;
        EXPECT_EQ(countOf(text, "[WARNING] {telvaclient} ServiceClient: <connectCli> the service answers again"), 1)
            << text;
    }
}

// Entry point Entry of client.so, to call as the binding does.
template <class Entry>
typename Entry::Type* entryPoint()
{
    return fixtureSymbol<typename Entry::Type>(CLIENT_LIBRARY, Entry::NAME);
}

// What the binding never passes still gives a failure, not a crash.
TEST_F(ClientStubTest, EntryPointsRefuseWhatIsNoHandleOrNoPlace)
{
    namespace entry = tarvello::client_entry;
    auto* open = entryPoint<entry::openCli>();
    auto* close = entryPoint<entry::closeCli>();
    auto* connect = entryPoint<entry::connectCli>();
    auto* getDevice = entryPoint<entry::getDevice>();
    auto* getLogger = entryPoint<entry::getLogger>();
    auto* update = entryPoint<entry::updDevShutdownConfig>();

    void* handle = open();
    ASSERT_NE(handle, nullptr);
    ASSERT_GE(connect(handle, peer.address().c_str()), 0);
    tarvello::Device device;
    qel::Logger* logger = nullptr;
    EXPECT_GE(getDevice(handle, nullptr, nullptr, id().c_str(), &device), 0);
    EXPECT_LT(getDevice(handle, nullptr, nullptr, id().c_str(), nullptr), 0);
    EXPECT_LT(update(handle, nullptr, nullptr, id().c_str(), nullptr), 0);
    EXPECT_LT(getLogger(handle, nullptr, &logger), 0);
    EXPECT_LT(getLogger(handle, "telvaclient", nullptr), 0);
    close(handle);
    EXPECT_LT(getDevice(handle, nullptr, nullptr, id().c_str(), &device), 0);
    EXPECT_LT(getDevice(nullptr, nullptr, nullptr, id().c_str(), &device), 0);
    EXPECT_LT(getLogger(handle, "telvaclient", &logger), 0);
    close(handle);
    close(nullptr);
}

// A change the service refuses to a caller who is no administrator of its
// computer (403, cause "admin") has a result of its own, whatever the
// answer's text, so that a client can say so; reads go on. Any other
// refusal stays a failure like every other.
TEST_F(ClientStubTest, AChangeRefusedToANonAdministratorHasAResultOfItsOwn)
{
    namespace entry = tarvello::client_entry;
    auto* open = entryPoint<entry::openCli>();
    auto* close = entryPoint<entry::closeCli>();
    auto* connect = entryPoint<entry::connectCli>();
    auto* getDevice = entryPoint<entry::getDevice>();
    auto* shutdown = entryPoint<entry::manualDevShutdown>();
    auto* colour = entryPoint<entry::changeColorDevice>();
    auto* events = entryPoint<entry::updDevEventApp>();
    void* handle = open();
    ASSERT_NE(handle, nullptr);
    ASSERT_GE(connect(handle, peer.address().c_str()), 0);
    const char* device = id().c_str();
    tarvello::DeviceEventApp history = peer.facts().data.devices.at(id()).events;
    tarvello::Device read;
    const std::function<int()> changes[] = {
        [&] { return shutdown(handle, nullptr, nullptr, device); },
        [&] { return colour(handle, nullptr, nullptr, device, 1, 2, 3, false); },
        [&] { return events(handle, nullptr, nullptr, device, &history); },
    };

    peer.stub().refuseWrites(true);
    for (const auto& change : changes)
        EXPECT_EQ(change(), tarvello::NotAllowed::CODE);
    EXPECT_EQ(getDevice(handle, nullptr, nullptr, device, &read), 0);
    peer.stub().refuseWrites(false);
    for (const auto& change : changes)
        EXPECT_EQ(change(), 0);

    const struct {
        int status;
        const char* body;
        int result;
    } answers[] = {
        {403, R"({"cause": "admin", "error": "whatever it says"})", tarvello::NotAllowed::CODE},
        {403, R"({"cause": "admin"})", tarvello::NotAllowed::CODE},
        {403, R"({"error": "Command not allowed from a remote computer."})", -1},
        {403, R"({"cause": "remote", "error": "Command not allowed from a remote computer."})", -1},
        {403, R"({"cause": "administrator"})", -1},
        {500, R"({"cause": "admin"})", -1},
        {409, R"({"cause": "admin"})", -1},
    };
    for (const auto& answer : answers) {
        SCOPED_TRACE(std::to_string(answer.status) + " " + answer.body);
        peer.stub().answerEverything(answer.status, "application/json", answer.body);
        for (const auto& change : changes)
            EXPECT_EQ(change(), answer.result);
    }
    close(handle);
}

TEST_F(ClientStubTest, EveryLoggerNameGetsALogger)
{
    for (const char* name : {"telvaclient", "haltsvc", "nimsvc", "alertpane", "anything"})
        EXPECT_NE(client.logger(name), nullptr) << name;
}

}  // namespace
