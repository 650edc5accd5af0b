// The client library's table of entry points run against the real service:
// tavsvc on a staged install directory and a free port, with two simulated
// UPS. What reached the service cannot be seen from here; what counts is what
// the service holds: reads give the simulated devices, stored settings read
// back as stored, and device commands reach the simulated UPS.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cctype>
#include <csignal>
#include <chrono>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/client_entry_table.h"
#include "qel/exception.h"
#include "support/sandbox.h"
#include "support/wait_until.h"

namespace {

using namespace clienttable;
using namespace std::chrono_literals;

QJsonObject jsonOf(const std::string& text)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
}

// Whether every member of `part` is in `whole` with the same value, objects
// compared member by member in turn.
bool includes(const QJsonValue& whole, const QJsonValue& part)
{
    if (!part.isObject())
        return whole == part;
    if (!whole.isObject())
        return false;
    const QJsonObject wholeObject = whole.toObject();
    const QJsonObject partObject = part.toObject();
    for (auto member = partObject.begin(); member != partObject.end(); ++member) {
        if (!wholeObject.contains(member.key()) || !includes(wholeObject.value(member.key()), member.value()))
            return false;
    }
    return true;
}

bool isStore(const EntryCase& c)
{
    return c.entry.rfind("upd", 0) == 0;
}

// The read that gives back what a store stored: "updDevMailConfig" is read
// back by "devMailConfig".
std::string readBackOf(const std::string& store)
{
    std::string read = store.substr(3);
    read[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(read[0])));
    return read;
}

const EntryCase& caseOf(const std::vector<EntryCase>& cases, const std::string& entry)
{
    for (const EntryCase& c : cases) {
        if (c.entry == entry)
            return c;
    }
    throw std::logic_error("no case " + entry);
}

// The simulated devices: the table's device is a model with every command,
// its spare a plain one.
constexpr int COMMANDS_MODEL = 2;
constexpr int PLAIN_MODEL = 1;

class ClientAgainstService : public testing::Test {
protected:
    void SetUp() override
    {
        ups.write({sandbox::SimulatedUps::device(facts.id, R"("connected": 1)", VARS, 1, COMMANDS_MODEL),
                   sandbox::SimulatedUps::device(facts.spareId, R"("connected": 1)", VARS, 1, PLAIN_MODEL)});
        ASSERT_TRUE(sandbox::waitForService(dir, service)) << service.output();
        client.load(dir.file("client.so"));
        client.connect(("http://127.0.0.1:" + std::to_string(dir.port())).c_str());
        const auto bothDevicesSeen = [&] {
            try {
                return client.countDevices().size() == 2;
            } catch (const qel::Exception&) {
                return false;
            }
        };
        ASSERT_TRUE(waitUntil(bothDevicesSeen, 20s));
    }
    void TearDown() override
    {
        client.unload();
        // A service that crashed, or a sanitizer that stopped it, fails here.
        EXPECT_EQ(service.stop(SIGTERM, 10s), 0) << service.output();
    }

    // The case's result, or a failure of the test with the entry's name.
    std::string run(const EntryCase& c, const char* computer)
    {
        try {
            return c.call(client);
        } catch (const qel::Exception& e) {
            ADD_FAILURE() << c.entry << (computer ? " for " + std::string(computer) : "")
                          << " failed: " << e.getMessage();
            return "";
        }
    }

    // A simulated device as the service shows it.
    QJsonObject simulated(const std::string& id, int model) const
    {
        return jsonOf(R"({"id": ")" + id + R"(", "family": 1, "model": )" + std::to_string(model) +
                      R"(, "status": {"connected": 1}, "vars": {)" + VARS + "}}");
    }

    static constexpr const char* VARS = R"("vInput": 127, "cBattery": 100)";

    const Facts facts = sampleFacts();
    sandbox::InstallDir dir;
    sandbox::SimulatedUps ups{dir};
    sandbox::Program service{dir, "tavsvc"};
    LibClient client;
};

// Every form, without a computer and with the service's own computer under
// either of its names, reads the simulated devices; reads of stored settings
// are checked by the next test.
TEST_F(ClientAgainstService, ReadsGiveTheSimulatedDevices)
{
    // The computer list names the service's own computer by its address.
    const tarvello::ComputerMap computers = client.computers();
    ASSERT_EQ(computers.size(), 1u);
    const std::string ownAddress = computers.begin()->first;
    EXPECT_EQ(computers.begin()->second.port, dir.port());

    const QJsonObject device = simulated(facts.id, COMMANDS_MODEL);
    const QJsonObject spare = simulated(facts.spareId, PLAIN_MODEL);
    const QJsonObject inactive = jsonOf(R"({"cause": 0, "value": -1})");
    const std::map<std::string, QJsonObject> expected = {
        {"getVersion", jsonOf(R"({"monVersion": "8.10.0", "apiVersion": "1.1", "port": )" +
                              std::to_string(dir.port()) + "}")},
        {"getDeviceCount", jsonOf(idsText({facts.id, facts.spareId}))},
        {"getDeviceList", QJsonObject{{QString::fromStdString(facts.id), device},
                                      {QString::fromStdString(facts.spareId), spare}}},
        {"getDevice", device},
        {"getDeviceConfig", jsonOf(R"({"family": 1, "model": 2, "name": "Tarvello Sim 2200",
                                       "caps": {"hasManualShutdown": 1, "hasDaskor": 1}})")},
        {"getDeviceConfigByModel", jsonOf(R"({"family": 1, "model": 2, "name": "Tarvello Sim 2200"})")},
        {"getRegressiveCounterList", QJsonObject{{QString::fromStdString(facts.id), inactive},
                                                 {QString::fromStdString(facts.spareId), inactive}}},
        {"getRegressiveCounter", inactive},
    };
    // The engine's history samples and events of the device, whatever
    // number of them there are by now.
    const std::set<std::string> logs = {"deviceLog", "deviceLogHour", "deviceLogDay", "deviceLogMonth"};

    for (const char* computer : {static_cast<const char*>(nullptr), kLocal, ownAddress.c_str()}) {
        for (const EntryCase& c : entryCases(facts, computer)) {
            if (computer && !c.perComputer)
                continue;
            const auto want = expected.find(c.entry);
            if (want != expected.end()) {
                const std::string result = run(c, computer);
                EXPECT_TRUE(includes(jsonOf(result), want->second)) << c.entry << ": " << result;
            } else if (logs.count(c.entry)) {
                const QJsonArray rows = jsonOf(run(c, computer)).value("list").toArray();
                for (const QJsonValue& row : rows)
                    EXPECT_EQ(row.toObject().value("id").toString().toStdString(), facts.id) << c.entry;
            }
        }
    }
}

// Each store sends the table's record, which differs from the service's
// defaults in every field, and its read gives that record back.
TEST_F(ClientAgainstService, StoredSettingsReadBackAsStored)
{
    const std::vector<EntryCase> cases = entryCases(facts, nullptr);
    for (const EntryCase& store : cases) {
        if (!isStore(store))
            continue;
        run(store, nullptr);
        const EntryCase& read = caseOf(cases, readBackOf(store.entry));
        std::string result;
        const auto readBack = [&] {
            result = run(read, nullptr);
            if (result != read.result)
                std::this_thread::sleep_for(200ms);
            return result == read.result;
        };
        EXPECT_TRUE(waitUntil(readBack, 10s)) << read.entry << " gives " << result << "\n   not " << read.result;
    }
    run(caseOf(cases, "changeUserDevice"), nullptr);
    const auto userStored = [&] {
        const tarvello::Device stored = client.device(facts.id.c_str());
        return stored.userName == "Rack 2" && stored.userProd == "File server";
    };
    EXPECT_TRUE(waitUntil(userStored, 10s));
}

// The commands of a UPS reach the simulated device in its journal, with
// their arguments.
TEST_F(ClientAgainstService, DeviceCommandsReachTheSimulatedUps)
{
    const std::map<std::string, QJsonObject> orders = {
        {"changeColorDevice", jsonOf(R"({"command": "changeColor", "red": 255, "green": 128, "blue": 0,
                                         "random": 1})")},
        {"manualDevDischarge", jsonOf(R"({"command": "dischargeFullBattery", "mode": 2})")},
        {"deviceSetICBattery", jsonOf(R"({"command": "setICBattery", "level": 1})")},
        {"deviceSetLineSense", jsonOf(R"({"command": "setLineSense", "level": 3})")},
        {"deviceProgDaskor", jsonOf(R"({"command": "progDaskor", "status": 1, "counter": 5000000000})")},
    };
    const std::vector<EntryCase> cases = entryCases(facts, nullptr);
    for (const auto& [entry, order] : orders) {
        run(caseOf(cases, entry), nullptr);
        QJsonObject wanted = order;
        wanted.insert("id", QString::fromStdString(facts.id));
        const auto ordered = [&] {
            std::this_thread::sleep_for(100ms);
            for (const QJsonObject& line : ups.journal()) {
                if (includes(line, wanted))
                    return true;
            }
            return false;
        };
        EXPECT_TRUE(waitUntil(ordered, 10s)) << entry << " never reached the UPS";
    }
    // A manual shutdown is the engine's countdown, under the table's
    // shutdown settings (enabled, 30 s), until it is cancelled.
    run(caseOf(cases, "updDevShutdownConfig"), nullptr);
    const auto countdownIs = [&](int cause) {
        return [&, cause] {
            std::this_thread::sleep_for(100ms);
            const tarvello::Regressive countdown = client.counter(facts.id.c_str());
            return static_cast<int>(countdown.cause()) == cause && (cause == 0 ? countdown.value() == -1 : countdown.value() > 0);
        };
    };
    // Each request waits for the next engine tick, which serves every
    // waiting request (commands before settings), and then for the
    // service's refresh: a few 3 s steps, longer under a sanitizer.
    ASSERT_TRUE(waitUntil(countdownIs(0), 30s));
    run(caseOf(cases, "manualDevShutdown"), nullptr);
    EXPECT_TRUE(waitUntil(countdownIs(1), 30s)) << "no manual countdown";
    run(caseOf(cases, "cancelDevShutdown"), nullptr);
    EXPECT_TRUE(waitUntil(countdownIs(0), 30s)) << "the manual countdown goes on";

    // Commands of the service itself: it forgets the spare device's events
    // and the device (which comes back with the next look at the UPS).
    run(caseOf(cases, "clearEventsDevice"), nullptr);
    run(caseOf(cases, "deleteDevice"), nullptr);
}

// The service's answer for a device it does not know is a failure of every
// entry point about a device, as it is for a computer it does not know.
TEST_F(ClientAgainstService, AnUnknownDeviceOrComputerIsAFailure)
{
    Facts unknown = facts;
    unknown.id = "NOSUCHDEV1";
    unknown.spareId = "NOSUCHDEV2";
    for (const char* computer : {static_cast<const char*>(nullptr), "198.51.100.7"}) {
        for (const EntryCase& c : entryCases(unknown, computer)) {
            if (c.aboutDevice && (c.perComputer || !computer)) {
                EXPECT_THROW(c.call(client), qel::Exception) << c.entry << (computer ? " for a computer" : "");
            }
        }
    }
    for (const QJsonObject& line : ups.journal())
        EXPECT_FALSE(line.contains("id")) << "an order reached a UPS";
}

}  // namespace
