/*
 * Tests the TelvaClientBase adapter, which answers the TelvaManagerBase calls by calling the
 * host-taking form of each operation with a null host. JournalingClient generates every host form
 * from TAV_CLIENT_OPERATIONS. Each form records its name and printed arguments in journal, then
 * returns sample<Result>() or throws NotFoundException for names listed in failing. The tests
 * check the forwarded arguments, results passing through unchanged, which calls hide failures, the
 * calls not implemented over a client, and fixed vtable slots of the adapter's own operations.
 */
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <sstream>

#include "bindings/clientrecords.h"
#include "bindings/telvaclient.h"
#include "fixtures/client_samples.h"
#include "model/detectionconfig.h"
#include "model/record_support.h"
#include "support/expect_failure.h"

namespace {

// The operation table names the records as its own namespace does.
using namespace tarvello;

// A null host prints as "-", which is how every engine-form call shows in the journal.
std::string shown(const char* text)
{
    return text ? text : "-";
}

// Record pointers print only as "@" or "null", so the journal checks that a record was passed, not
// its contents.
template <class Value>
std::string shown(Value* record)
{
    return record ? "@" : "null";
}

// Everything else goes through operator<<: true prints as 1, and the long 5000000000 prints
// without a suffix.
template <class Value>
std::string shown(Value value)
{
    std::ostringstream text;
    text << value;
    return text.str();
}

// A client whose host forms journal what they receive and answer the samples,
// or throw for the operations a test names.
class JournalingClient : public TelvaClientBase {
public:
    void connect(const char*) override {}
    void disconnect() override {}
    bool isConnected() const override { return true; }
    std::vector<std::string> hostList() const override { return {}; }
    void stop() override {}
    bool isRunning() const override { return true; }
    qel::Logger* logger(const char*) override { return nullptr; }

// For each listed operation, emits an override whose first parameter is the host, and passes the
// stringized name plus the host ahead of the arguments to answer.
#define JOURNALING_HOST_FORM(kind, Result, name, params, args, entry)      \
    Result name TAV_PREPEND((const char* host), params) override           \
    {                                                                      \
        return answer<Result> TAV_PREPEND((#name, host), args);            \
    }
    TAV_CLIENT_OPERATIONS(JOURNALING_HOST_FORM)
#undef JOURNALING_HOST_FORM

    std::string journal;
    std::set<std::string> failing;

private:
    // The journal is written before any throw, so failing calls still show what they were asked. A
    // void Result returns nothing.
    template <class Result, class... Args>
    Result answer(const std::string& name, const char* host, Args... args)
    {
        journal += name + "(" + shown(host);
        ((journal += "," + shown(args)), ...);
        journal += ");";
        if (failing.count(name))
            throw qel::NotFoundException("No such device.");
        if constexpr (!std::is_void_v<Result>)
            return sample<Result>();
    }
};

class TelvaClientTest : public testing::Test {
protected:
    JournalingClient client;
    // Calling through the engine interface exercises the adapter's forwarding code, not the host
    // forms directly.
    TelvaManagerBase& engine = client;
    // The mail tests are the adapter's own: its subclasses hide them.
    TelvaClientBase& adapter = client;
};

TEST_F(TelvaClientTest, EngineOperationsAskTheHostFormsWithANullHost)
{
    tarvello::NotifyConfig notify;
    tarvello::DeviceMailCfg mail;
    struct Case {
        std::function<void()> call;
        std::string asked;
    };
    const Case cases[] = {
        {[&] { engine.device("D1"); }, "device(-,D1);"},
        {[&] { engine.config("D1"); }, "config(-,D1);"},
        {[&] { engine.config(3, 14); }, "config(-,3,14);"},
        {[&] { engine.changeColorDevice("D1", 1, 2, 3, true); }, "changeColorDevice(-,D1,1,2,3,1);"},
        {[&] { engine.deviceProgDaskor("D1", 1, 0, 5000000000L); }, "deviceProgDaskor(-,D1,1,0,5000000000);"},
        {[&] { engine.updDevMailConfig("D1", &mail); }, "updDevMailConfig(-,D1,@);"},
        {[&] { engine.updNotifyConfig(&notify); }, "updNotifyConfig(-,@);"},
        {[&] { engine.tarvelloConfig(); }, "tarvelloConfig(-);"},
        {[&] { engine.countDevices(); }, "countDevices(-);"},
        {[&] { engine.devices(); }, "devices(-);"},
        {[&] { engine.counters(); }, "counters(-);"},
        {[&] { adapter.manualDevMailTest("D1"); }, "manualDevMailTest(-,D1);"},
        {[&] { adapter.cancelDevMailTest("D1"); }, "cancelDevMailTest(-,D1);"},
    };
    // The journal is cleared per case so each expected string covers exactly one host call.
    for (const Case& c : cases) {
        client.journal.clear();
        c.call();
        EXPECT_EQ(client.journal, c.asked);
    }
}

TEST_F(TelvaClientTest, ResultsOfTheHostFormsComeBackUnchanged)
{
    // Results are compared by their text against the same samples the host forms return.
    EXPECT_EQ(engine.device("D1").toString(), sample<tarvello::Device>().toString());
    EXPECT_EQ(engine.countDevices(), sample<tarvello::DeviceIdList>());
    EXPECT_EQ(engine.counters().size(), 1u);
    EXPECT_EQ(engine.notifyConfig().toString(), sample<tarvello::NotifyConfig>().toString());
}

TEST_F(TelvaClientTest, OnlyTheListingsHideFailures)
{
    // Every named host form throws; only the three listings are expected to swallow that and
    // answer empty.
    client.failing = {"countDevices", "devices", "counters", "device", "updNotifyConfig", "manualDevMailTest"};
    EXPECT_TRUE(engine.countDevices().empty());
    EXPECT_TRUE(engine.devices().empty());
    EXPECT_TRUE(engine.counters().empty());
    tarvello::NotifyConfig notify;
    for (const auto& call : std::initializer_list<std::function<void()>>{
             [&] { engine.device("D1"); }, [&] { engine.updNotifyConfig(&notify); },
             [&] { adapter.manualDevMailTest("D1"); }})
        expectFailure(call, -302, "No such device.");
}

TEST_F(TelvaClientTest, StartAndDetectionSettingsAreNotImplementedOverAClient)
{
    ASSERT_TRUE(client.isConnected());
    // Both throw -203 without asking any host, as the empty journal confirms.
    expectFailure([&] { engine.start(); }, -203, "Error: not implemented.");
    expectFailure([&] { engine.detectionConfig(); }, -203, "Error: not implemented.");
    EXPECT_EQ(client.journal, "");
}

// The expected indices pin the adapter's vtable layout. Overloads are picked by static_cast, and
// each mail-test host form sits in the slot right after its plain form.
TEST(TelvaClientSlots, OwnOperationsFollowTheEngines)
{
    using C = TelvaClientBase;
    using Plain = void (C::*)(const char*);
    using Host = void (C::*)(const char*, const char*);
    EXPECT_EQ(vtableSlot(&C::connect), 44);
    EXPECT_EQ(vtableSlot(&C::hostList), 47);
    EXPECT_EQ(vtableSlot(static_cast<tarvello::Computer (C::*)(const char*)>(&C::version)), 48);
    EXPECT_EQ(vtableSlot(static_cast<tarvello::DeviceIdList (C::*)(const char*)>(&C::countDevices)), 49);
    EXPECT_EQ(vtableSlot(static_cast<Plain>(&C::manualDevMailTest)), 66);
    EXPECT_EQ(vtableSlot(static_cast<Host>(&C::manualDevMailTest)), 67);
    EXPECT_EQ(vtableSlot(static_cast<Plain>(&C::cancelDevMailTest)), 68);
    EXPECT_EQ(vtableSlot(static_cast<Host>(&C::cancelDevMailTest)), 69);
    EXPECT_EQ(vtableSlot(static_cast<void (C::*)(const char*, tarvello::NotifyConfig*)>(&C::updNotifyConfig)), 87);
}

}  // namespace
