#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#include "bindings/client_entries.h"
#include "bindings/libclient.h"
#include "support/rest_service_stub.h"
#include "qel/logger.h"
#include "support/expect_failure.h"
#include "support/fixture_library.h"

namespace {

using tarvello::LibClient;
using teststub::RestServiceStub;
using teststub::StubData;
using Clock = std::chrono::steady_clock;

const char* const kLocal = "127.0.0.1";

qel::JsonObject objectOf(const std::string& text)
{
    qel::JsonDocument document;
    document.fromJson(text);
    return document.object();
}

template <class Record>
Record fromJson(const std::string& text)
{
    Record record;
    record.fromJson(objectOf(text));
    return record;
}

std::string textOf(const qel::JsonObject& json)
{
    return qel::JsonDocument(json).toString();
}

template <class Record>
std::string textOf(const Record& record)
{
    return textOf(record.toJson());
}

template <class Map>
std::string mapText(const Map& map)
{
    qel::JsonObject json;
    for (const auto& [key, record] : map)
        json.setValue(key, qel::JsonValue(record.toJson()));
    return textOf(json);
}

std::string listText(const tarvello::LogEntryList& rows)
{
    qel::JsonArray list;
    for (const tarvello::LogEntry& row : rows)
        list.append(qel::JsonValue(row.toJson()));
    qel::JsonObject json;
    json.setValue("list", qel::JsonValue(list));
    return textOf(json);
}

std::string idsText(const std::vector<std::string>& ids)
{
    qel::JsonArray list;
    for (const std::string& id : ids)
        list.append(qel::JsonValue(id));
    qel::JsonObject json;
    json.setValue("list", qel::JsonValue(list));
    return textOf(json);
}

// A device with every kind of data set away from its defaults, so that a
// field lost on the way shows.
teststub::StubDevice sampleDevice(const std::string& id, int model)
{
    teststub::StubDevice device;
    device.state = fromJson<tarvello::Device>(
        R"({"id": ")" + id + R"(", "family": 1, "model": )" + std::to_string(model) +
        R"(, "version": "2.04", "idPc": "1700000000000", "last": "2026-03-04T05:06:07.089Z",
            "name": "Tarvello Sim 1200", "userName": "Rack 2", "userProd": "File server", "protocol": "Dorv",
            "port": {"name": "hidraw0", "path": "/dev/hidraw0", "type": "HID", "vid": 4660, "pid": 22136},
            "vars": {"vInput": 0, "vOutput": 119.5, "cBattery": 87, "temperature": 31.5, "lineSense": 3,
                     "ledRed": 255, "tDasko": 7},
            "status": {"connected": 1, "opBattery": 1, "noVInput": 1},
            "failures": {"overload": 1}})");
    device.catalogue = fromJson<tarvello::DeviceConfig>(
        R"({"family": 1, "model": )" + std::to_string(model) +
        R"(, "name": "Tarvello Sim 1200", "caps": {"hasManualShutdown": 1, "hasDaskor": 1, "hasVBattery": 1}})");
    device.countdown = fromJson<tarvello::Regressive>(R"({"cause": 2, "value": 41000, "active": 1})");
    device.shutdown = fromJson<tarvello::DeviceShutCfg>(
        R"({"id": ")" + id + R"(", "enabled": 1, "counterManual": 30, "counterOpBattery": 12, "counterLoBattery": 25,
            "counterFailure": 40, "counterTimer": 50, "counterDasko": 15, "counterBatLevel": 20,
            "remCtrlDelay": 1500, "devShutEnabled": 1, "devStandByKeep": 1, "devShutTimer": 90,
            "cliShutEnabled": 1, "cliHibernate": 0, "cliShutTimer": 8, "cliRun": "/usr/local/bin/save-all"})");
    device.mail = fromJson<tarvello::DeviceMailCfg>(
        R"({"id": ")" + id + R"(", "server": "smtp.example.org", "port": 587, "from": "ups@example.org",
            "auth": 1, "username": "ups", "password": "s3cret", "secure": 1, "test": 0, "enable": 1,
            "to1": "ops@example.org", "to2": "night@example.org", "cc": "boss@example.org"})");
    device.events = fromJson<tarvello::DeviceEventApp>(
        R"({"id": ")" + id + R"(", "dateEvent1": 1700000100, "idEvent1": 5, "dateEvent2": 1700000000,
            "idEvent2": 3})");
    device.dialer = fromJson<tarvello::DeviceDialCfg>(
        R"({"id": ")" + id + R"(", "trigger": 2, "triggerTmr": 60, "outputTmr": 30, "phone1": "+551199990000",
            "phone8": "+551188880000"})");
    device.schedule = fromJson<tarvello::DeviceSchedule>(
        R"({"id": ")" + id + R"(", "option": 0, "houron": 7, "minon": 30, "houroff": 22, "minoff": 15,
            "allweekday": [2, 3, 4, 5, 6], "allmonth": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12]})");
    const char* const kinds[] = {"log", "histlog/hour", "histlog/day", "histlog/month"};
    for (int event = 0; event < 4; ++event) {
        device.logs[kinds[event]] = {fromJson<tarvello::LogEntry>(
            R"({"id": ")" + id + R"(", "event": )" + std::to_string(event + 2) +
            R"(, "dateTime": 1700000000000, "vars": {"vOutput": 120.5}, "flags": {"connected": 1},
                "fail": {"fan": 1}})")};
    }
    return device;
}

tarvello::Computer sampleComputer(const std::string& ip)
{
    return fromJson<tarvello::Computer>(R"J({"monVersion": "8.10.0", "apiVersion": "1.1",
        "osVersion": "Debian GNU/Linux 12 (bookworm)", "hostname": "ups-host", "ip": ")J" +
                                        ip + R"(", "port": 4470, "upTime": 1700000000123})");
}

// What a test service holds, and what the table asks it about. The same cases
// run against any service that can say what it holds and what reached it.
struct Facts {
    StubData data;
    std::string id;       // the device the table reads and commands
    std::string spareId;  // the device the table removes, last
    std::string computer; // a computer of the service besides the local one
};

Facts sampleFacts()
{
    Facts facts;
    facts.id = "SIM1200001";
    facts.spareId = "SIM2200002";
    facts.computer = "192.0.2.10";
    facts.data.computers = {{kLocal, sampleComputer(facts.computer)},
                            {facts.computer, sampleComputer(facts.computer)}};
    facts.data.devices = {{facts.id, sampleDevice(facts.id, 1)}, {facts.spareId, sampleDevice(facts.spareId, 2)}};
    facts.data.catalogue = {{{1, 2}, facts.data.devices[facts.spareId].catalogue}};
    facts.data.general = fromJson<tarvello::TavConfig>(R"({"detect": 2, "theme": 3, "style": 1})");
    facts.data.notify = fromJson<tarvello::NotifyConfig>(R"({"option": 1, "valPercent": 30, "valSecond": 2})");
    return facts;
}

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
    StubPeer() : fFacts(sampleFacts()), fStub(fFacts.data) { fStub.startOnAnyPort(); }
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

// One entry point: how it is called, the requests that must reach the
// service and the result the service's data gives.
struct EntryCase {
    std::string entry;
    bool aboutDevice;     // it names the device of the facts
    bool perComputer;     // its route has a per-computer form
    std::function<std::string(LibClient&)> call;  // the result as JSON text; "" for a command
    std::vector<std::string> requests;
    std::string result;
};

// Every entry point that talks to the service, called with `computer` (null
// for the form without one) on the data of `facts`. Stores send the records
// the service holds, so the data stays as it was; the spare device is
// removed last.
std::vector<EntryCase> entryCases(const Facts& facts, const char* computer)
{
    const StubData& data = facts.data;
    const teststub::StubDevice& held = data.devices.count(facts.id) ? data.devices.at(facts.id) : sampleDevice("", 1);
    const std::string id = facts.id;
    const char* const pc = computer;
    const std::string base = pc ? std::string("/mon/1.1/computer/") + pc : "/mon/1.1";
    const std::string dev = base + "/device/" + id;
    const std::string listRequest = "GET " + base + "/device";
    std::vector<std::string> listAndDetails{listRequest};
    tarvello::DeviceMap devices;
    tarvello::RegressiveMap countdowns;
    std::vector<std::string> ids;
    for (const auto& [key, device] : data.devices) {
        listAndDetails.push_back("GET " + base + "/device/" + key);
        devices[key] = device.state;
        countdowns[key] = device.countdown;
        ids.push_back(key);
    }
    tarvello::ComputerMap computers;
    for (const auto& [ip, computer] : data.computers) {
        computers[ip].ip = ip;
        computers[ip].hostname = computer.hostname;
        computers[ip].port = computer.port;
    }
    const std::string user = textOf(objectOf(R"({"userName": ")" + held.state.userName + R"(", "userProd": ")" +
                                             held.state.userProd + R"("})"));
    const std::string confirm = R"({"confirm":1})";
    qel::JsonObject scheduleBody = held.schedule.toJson();
    scheduleBody.setValue("allweekday", qel::JsonValue(objectOf(R"({"a": [2, 3, 4, 5, 6]})").value("a")));
    scheduleBody.setValue("allmonth",
                          qel::JsonValue(objectOf(R"({"a": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12]})").value("a")));

    auto record = [](auto read) { return [read](LibClient& c) { return textOf(read(c)); }; };
    auto command = [](auto run) {
        return [run](LibClient& c) {
            run(c);
            return std::string();
        };
    };
    // Mutable copies for the stores, which take pointers.
    auto mail = std::make_shared<tarvello::DeviceMailCfg>(held.mail);
    auto events = std::make_shared<tarvello::DeviceEventApp>(held.events);
    auto dialer = std::make_shared<tarvello::DeviceDialCfg>(held.dialer);
    auto shutdown = std::make_shared<tarvello::DeviceShutCfg>(held.shutdown);
    auto schedule = std::make_shared<tarvello::DeviceSchedule>(held.schedule);
    auto general = std::make_shared<tarvello::TavConfig>(data.general);
    auto notify = std::make_shared<tarvello::NotifyConfig>(data.notify);
    const std::string userName = held.state.userName;
    const std::string userProd = held.state.userProd;
    const std::string spare = facts.spareId;
    const auto logs = [&](const char* kind) {
        return held.logs.count(kind) ? listText(held.logs.at(kind)) : listText({});
    };

    return {
        {"getVersion", false, true, record([=](LibClient& c) { return c.version(nullptr, pc); }), {"GET " + base},
         textOf(data.computers.count(pc ? pc : kLocal) ? data.computers.at(pc ? pc : kLocal) : tarvello::Computer())},
        {"getDeviceCount", false, true, [=](LibClient& c) { return idsText(c.countDevices(nullptr, pc)); },
         {listRequest}, idsText(ids)},
        {"getDeviceList", false, true, [=](LibClient& c) { return mapText(c.devices(nullptr, pc)); }, listAndDetails,
         mapText(devices)},
        {"getDevice", true, true, record([=](LibClient& c) { return c.device(nullptr, pc, id.c_str()); }),
         {"GET " + dev}, textOf(held.state)},
        {"getDeviceConfig", true, true, record([=](LibClient& c) { return c.config(nullptr, pc, id.c_str()); }),
         {"GET " + dev + "/config"}, textOf(held.catalogue)},
        {"getDeviceConfigByModel", false, false, record([=](LibClient& c) { return c.config(nullptr, pc, 1, 2); }),
         {"GET /mon/1.1/device/config/1/2"},
         data.catalogue.count({1, 2}) ? textOf(data.catalogue.at({1, 2})) : ""},
        {"getRegressiveCounterList", false, true, [=](LibClient& c) { return mapText(c.counters(nullptr, pc)); },
         listAndDetails, mapText(countdowns)},
        {"getRegressiveCounter", true, true, record([=](LibClient& c) { return c.counter(nullptr, pc, id.c_str()); }),
         {"GET " + dev}, textOf(held.countdown)},
        {"changeUserDevice", true, true, command([=](LibClient& c) {
             c.changeUserDevice(nullptr, pc, id.c_str(), userName.c_str(), userProd.c_str());
         }),
         {"PUT " + dev + "/user " + user}, ""},
        {"changeColorDevice", true, true,
         command([=](LibClient& c) { c.changeColorDevice(nullptr, pc, id.c_str(), 255, 128, 0, true); }),
         {"PUT " + dev + R"(/color {"blue":0,"confirm":1,"green":128,"random":1,"red":255})"}, ""},
        {"clearEventsDevice", true, true, command([=](LibClient& c) { c.clearEventsDevice(nullptr, pc, id.c_str()); }),
         {"PUT " + dev + "/clearevents " + confirm}, ""},
        {"deviceLog", true, true,
         [=](LibClient& c) { return listText(c.deviceLog(nullptr, pc, id.c_str())); }, {"GET " + dev + "/log"},
         logs("log")},
        {"deviceLogHour", true, true, [=](LibClient& c) { return listText(c.deviceLogHour(nullptr, pc, id.c_str())); },
         {"GET " + dev + "/histlog/hour"}, logs("histlog/hour")},
        {"deviceLogDay", true, true, [=](LibClient& c) { return listText(c.deviceLogDay(nullptr, pc, id.c_str())); },
         {"GET " + dev + "/histlog/day"}, logs("histlog/day")},
        {"deviceLogMonth", true, true,
         [=](LibClient& c) { return listText(c.deviceLogMonth(nullptr, pc, id.c_str())); },
         {"GET " + dev + "/histlog/month"}, logs("histlog/month")},
        {"devMailConfig", true, true, record([=](LibClient& c) { return c.devMailConfig(nullptr, pc, id.c_str()); }),
         {"GET " + dev + "/mailcfg"}, textOf(held.mail)},
        {"updDevMailConfig", true, true,
         command([=](LibClient& c) { c.updDevMailConfig(nullptr, pc, id.c_str(), mail.get()); }),
         {"POST " + dev + "/mailcfg " + textOf(held.mail)}, ""},
        {"manualDevMailTest", true, true, command([=](LibClient& c) { c.manualDevMailTest(nullptr, pc, id.c_str()); }),
         {"PUT " + dev + "/mailtest " + confirm}, ""},
        {"cancelDevMailTest", true, true, command([=](LibClient& c) { c.cancelDevMailTest(nullptr, pc, id.c_str()); }),
         {"DELETE " + dev + "/mailtest " + confirm}, ""},
        {"devEventApp", true, true, record([=](LibClient& c) { return c.devEventApp(nullptr, pc, id.c_str()); }),
         {"GET " + dev + "/eventapp"}, textOf(held.events)},
        {"updDevEventApp", true, true,
         command([=](LibClient& c) { c.updDevEventApp(nullptr, pc, id.c_str(), events.get()); }),
         {"POST " + dev + "/eventapp " + textOf(held.events)}, ""},
        {"devDialerConfig", true, true,
         record([=](LibClient& c) { return c.devDialerConfig(nullptr, pc, id.c_str()); }),
         {"GET " + dev + "/dialcfg"}, textOf(held.dialer)},
        {"updDevDialerConfig", true, true,
         command([=](LibClient& c) { c.updDevDialerConfig(nullptr, pc, id.c_str(), dialer.get()); }),
         {"POST " + dev + "/dialcfg " + textOf(held.dialer)}, ""},
        {"devShutdownConfig", true, true,
         record([=](LibClient& c) { return c.devShutdownConfig(nullptr, pc, id.c_str()); }),
         {"GET " + dev + "/shutcfg"}, textOf(held.shutdown)},
        {"updDevShutdownConfig", true, true,
         command([=](LibClient& c) { c.updDevShutdownConfig(nullptr, pc, id.c_str(), shutdown.get()); }),
         {"POST " + dev + "/shutcfg " + textOf(held.shutdown)}, ""},
        {"manualDevShutdown", true, true, command([=](LibClient& c) { c.manualDevShutdown(nullptr, pc, id.c_str()); }),
         {"PUT " + dev + "/shutdown " + confirm}, ""},
        {"cancelDevShutdown", true, true, command([=](LibClient& c) { c.cancelDevShutdown(nullptr, pc, id.c_str()); }),
         {"DELETE " + dev + "/shutdown " + confirm}, ""},
        {"manualDevDischarge", true, true,
         command([=](LibClient& c) { c.manualDevDischarge(nullptr, pc, id.c_str(), 2); }),
         {"PUT " + dev + R"(/discharge {"confirm":1,"discharge":2})"}, ""},
        {"deviceSetICBattery", true, true,
         command([=](LibClient& c) { c.deviceSetICBattery(nullptr, pc, id.c_str(), 1); }),
         {"PUT " + dev + R"(/icbattery {"confirm":1,"icbattery":1})"}, ""},
        {"deviceSetLineSense", true, true,
         command([=](LibClient& c) { c.deviceSetLineSense(nullptr, pc, id.c_str(), 3); }),
         {"PUT " + dev + R"(/linesense {"confirm":1,"linesense":3})"}, ""},
        {"deviceProgDaskor", true, true,
         command([=](LibClient& c) { c.deviceProgDaskor(nullptr, pc, id.c_str(), 1, 0, 5000000000L); }),
         {"PUT " + dev + R"(/daskor {"confirm":1,"counter":5000000000,"restart":0,"status":1})"}, ""},
        // The schedule's masks come back as numbers and go out as lists.
        {"devSchedule", true, true, record([=](LibClient& c) { return c.devSchedule(nullptr, pc, id.c_str()); }),
         {"GET " + dev + "/schedule"}, textOf(held.schedule)},
        {"updDevSchedule", true, true,
         command([=](LibClient& c) { c.updDevSchedule(nullptr, pc, id.c_str(), schedule.get()); }),
         {"PUT " + dev + "/schedule " + textOf(scheduleBody)}, ""},
        {"tarvelloConfig", false, false, record([=](LibClient& c) { return c.tarvelloConfig(nullptr, pc); }),
         {"GET /mon/1.1/tavcfg"}, textOf(data.general)},
        {"updTarvelloConfig", false, false, command([=](LibClient& c) { c.updTarvelloConfig(nullptr, pc, general.get()); }),
         {"POST /mon/1.1/tavcfg " + textOf(data.general)}, ""},
        {"notifyConfig", false, false, record([=](LibClient& c) { return c.notifyConfig(nullptr, pc); }),
         {"GET /mon/1.1/notifycfg"}, textOf(data.notify)},
        {"updNotifyConfig", false, false, command([=](LibClient& c) { c.updNotifyConfig(nullptr, pc, notify.get()); }),
         {"POST /mon/1.1/notifycfg " + textOf(data.notify)}, ""},
        // The computer list takes no computer.
        {"getComputerList", false, true, [](LibClient& c) { return mapText(c.computers(nullptr)); },
         {"GET /mon/1.1/computer"}, mapText(computers)},
        {"deleteDevice", true, true, command([=](LibClient& c) { c.deleteDevice(nullptr, pc, spare.c_str()); }),
         {"DELETE " + base + "/device/" + spare}, ""},
    };
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// The client library, loaded by its binding and connected to a service.
class ClientTest : public testing::Test {
protected:
    void SetUp() override { client.load(CLIENT_LIBRARY); }
    void TearDown() override { client.unload(); }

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
    void expectCarried(const EntryCase& c)
    {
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

// Two threads on one handle and a second handle on another service: every
// call gets its own answer.
TEST_F(ClientStubTest, HandlesServeSeveralThreadsAtOnce)
{
    StubPeer other;
    LibClient second;
    second.load(CLIENT_LIBRARY);
    second.connect(other.address().c_str());
    constexpr int kCalls = 20;
    std::atomic<int> failures{0};
    auto hammer = [&](LibClient& c, const std::string& id) {
        for (int i = 0; i < kCalls; ++i) {
            try {
                if (c.device(id.c_str()).id != id || c.counter(id.c_str()).value() != 41000)
                    ++failures;
            } catch (...) {
                ++failures;
            }
        }
    };
    std::thread a([&] { hammer(client, id()); });
    std::thread b([&] { hammer(client, peer.facts().spareId); });
    std::thread c([&] { hammer(second, id()); });
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(peer.takeRequests().size(), 4u * kCalls);
    EXPECT_EQ(other.takeRequests().size(), 1u + 2u * kCalls);
    second.unload();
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
class SilentService {
public:
    SilentService() : fSocket(socket(AF_INET, SOCK_STREAM, 0))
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
    SilentService(const SilentService&) = delete;
    SilentService& operator=(const SilentService&) = delete;
    ~SilentService() { close(fSocket); }

    std::string address() const { return "http://127.0.0.1:" + std::to_string(fPort); }

private:
    int fSocket;
    unsigned fPort = 0;
};

TEST_F(ClientStubTest, AServiceThatNeverAnswersFailsWithinTheTimeOut)
{
    SilentService silent;
    client.disconnect();
    const auto began = Clock::now();
    expectFailure([&] { client.connect(silent.address().c_str()); }, -305, "Error executing libclient::connect().");
    const auto waited = Clock::now() - began;
    EXPECT_GE(waited, std::chrono::seconds(4));
    EXPECT_LT(waited, std::chrono::seconds(7));
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

int countOf(const std::string& text, const std::string& part)
{
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// A client polling a service that fails writes one line for it, another when
// it fails differently, and one when the service answers again.
TEST_F(ClientStubTest, RepeatedFailuresAreLoggedOnce)
{
    QTemporaryDir dir;
    const std::string logFile = dir.path().toStdString() + "/client.log";
    qel::Logger* log = client.logger("telvaclient");
    ASSERT_NE(log, nullptr);
    qel::LoggerConfig config("telvaclient", qel::LOG_LEVEL_INFO, qel::LOG_OUTPUT_FILE);
    config.file = logFile;
    log->configure(config);

    for (int poll = 0; poll < 3; ++poll)
        EXPECT_THROW(client.device("NOSUCHDEV1"), qel::Exception);
    EXPECT_THROW(client.device("NOSUCHDEV2"), qel::Exception);
    client.device(id().c_str());
    client.device(id().c_str());
    log->configure(qel::LoggerConfig("telvaclient", qel::LOG_LEVEL_FATAL, qel::LOG_OUTPUT_NONE));

    const std::string text = readFile(logFile);
    EXPECT_EQ(countOf(text, "[WARNING]"), 2) << text;
    EXPECT_EQ(countOf(text, "GET /mon/1.1/device/NOSUCHDEV1: HTTP 404 Device not found. (id=NOSUCHDEV1)"), 1) << text;
    EXPECT_EQ(countOf(text, "answers again"), 1) << text;
}

// What the binding never passes still gives a failure, not a crash.
TEST_F(ClientStubTest, EntryPointsRefuseWhatIsNoHandleOrNoPlace)
{
    namespace entry = tarvello::client_entry;
    auto* open = fixtureSymbol<entry::openCli::Type>(CLIENT_LIBRARY, entry::openCli::NAME);
    auto* close = fixtureSymbol<entry::closeCli::Type>(CLIENT_LIBRARY, entry::closeCli::NAME);
    auto* connect = fixtureSymbol<entry::connectCli::Type>(CLIENT_LIBRARY, entry::connectCli::NAME);
    auto* getDevice = fixtureSymbol<entry::getDevice::Type>(CLIENT_LIBRARY, entry::getDevice::NAME);
    auto* getLogger = fixtureSymbol<entry::getLogger::Type>(CLIENT_LIBRARY, entry::getLogger::NAME);
    auto* update = fixtureSymbol<entry::updDevShutdownConfig::Type>(CLIENT_LIBRARY, entry::updDevShutdownConfig::NAME);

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

TEST_F(ClientStubTest, EveryLoggerNameGetsALogger)
{
    for (const char* name : {"telvaclient", "haltsvc", "nimsvc", "alertpane", "anything"})
        EXPECT_NE(client.logger(name), nullptr) << name;
}

}  // namespace
