/*
 * Checks the client configuration records: the order of their virtual operations, and the exact
 * text and JSON forms, JSON reading, copying and clearing of NotifyConfig, BellSvcConfig,
 * NimSvcConfig and ClientConfig. Each test builds a record, changes some fields and compares the
 * output with literal strings through the helpers of record_support.
 */
#include "model/clientconfig.h"

#include <gtest/gtest.h>

#include "model/record_support.h"

using tarvello::BellSvcConfig;
using tarvello::ClientConfig;
using tarvello::NimSvcConfig;
using tarvello::NotifyConfig;

namespace {

// Each list gives the expected order of the virtual operations, so reordering the virtual
// declarations of any of these records fails this test.
TEST(ClientConfig, VirtualOperationsInSlotOrder)
{
    expectSlotsFromFour({vtableSlot(&NotifyConfig::operator=), vtableSlot(&NotifyConfig::clear),
                         vtableSlot(&NotifyConfig::fromJson), vtableSlot(&NotifyConfig::toJson)});
    expectSlotsFromFour({vtableSlot(&BellSvcConfig::operator=), vtableSlot(&BellSvcConfig::clear),
                         vtableSlot(&BellSvcConfig::fromJson), vtableSlot(&BellSvcConfig::toJson)});
    // A generic lambda, so the same two-slot check runs on member pointers of every record type.
    const auto copyAndClear = [](auto assign, auto clear) {
        expectSlotsFromFour({vtableSlot(assign), vtableSlot(clear)});
    };
    copyAndClear(&tarvello::AlertPaneConfig::operator=, &tarvello::AlertPaneConfig::clear);
    copyAndClear(&tarvello::HaltSvcConfig::operator=, &tarvello::HaltSvcConfig::clear);
    copyAndClear(&tarvello::NimSvcMqttConfig::operator=, &tarvello::NimSvcMqttConfig::clear);
    copyAndClear(&NimSvcConfig::operator=, &NimSvcConfig::clear);
    copyAndClear(&tarvello::ClientLoggerConfig::operator=, &tarvello::ClientLoggerConfig::clear);
    copyAndClear(&ClientConfig::operator=, &ClientConfig::clear);
}

TEST(NotifyConfig, DefaultTextAndJsonInMinutes)
{
    NotifyConfig notify;
    // The text form holds valSecond in milliseconds, 300000, while JSON gives whole minutes:
    // 300000 / 60000 = 5.
    expectForms(notify, "notifyConfig: {id=1,option=1,value.Ref.Percent=10,value.Ref.Seconds=300000}",
                R"({"id":1,"option":1,"valPercent":10,"valSecond":5})");

    // One millisecond short of a minute writes 0, so toJson rounds down rather than to the nearest
    // minute.
    notify.valSecond = 59999;
    EXPECT_EQ(jsonText(notify.toJson()), R"({"id":1,"option":1,"valPercent":10,"valSecond":0})");
}

struct NotifyReadCase {
    const char* json;
    unsigned option;
    unsigned valPercent;
    unsigned valSecond;
};

class NotifyConfigReading : public testing::TestWithParam<NotifyReadCase> {};

TEST_P(NotifyConfigReading, KeepsKeyOneAndConvertsMinutes)
{
    NotifyConfig notify;
    notify.id = 7;
    notify.fromJson(parseObject(GetParam().json));
    // The id stays 1 both before and after reading, whatever the record held (7) or the object
    // says (9).
    EXPECT_EQ(notify.id, 1u);
    EXPECT_EQ(notify.option, GetParam().option);
    EXPECT_EQ(notify.valPercent, GetParam().valPercent);
    EXPECT_EQ(notify.valSecond, GetParam().valSecond);
}

// The cases show how values are read. 10 minutes becomes 600000 ms. Missing keys give 0. Digit
// strings are parsed and fractions truncate: 2.5 minutes becomes 150000. A non-numeric string
// gives 0. -1 becomes 4294967295. Values too large for 32 bits, such as 1e300 and 1e30, give
// 4294967295.
INSTANTIATE_TEST_SUITE_P(
    Objects, NotifyConfigReading,
    testing::Values(NotifyReadCase{R"({"id":9,"option":2,"valPercent":20,"valSecond":10})", 2, 20, 600000},
                    NotifyReadCase{"{}", 0, 0, 0},
                    NotifyReadCase{R"({"option":"3","valPercent":7.9,"valSecond":2.5})", 3, 7, 150000},
                    NotifyReadCase{R"({"option":"x","valPercent":-1,"valSecond":"abc"})", 0, 4294967295u, 0},
                    NotifyReadCase{R"({"option":1e300,"valSecond":1e30})", 4294967295u, 0, 4294967295u},
                    // Beyond 63 bits, the same answer as the general settings give.
                    NotifyReadCase{R"({"option":1e19,"valPercent":9223372036854775808})", 4294967295u,
                                   4294967295u, 0}));

TEST(NotifyConfig, WrittenRecordReadsBack)
{
    NotifyConfig notify;
    notify.fromJson(parseObject(R"({"option":2,"valPercent":20,"valSecond":10})"));
    // A whole number of minutes read in is written back unchanged.
    EXPECT_EQ(jsonText(notify.toJson()), R"({"id":1,"option":2,"valPercent":20,"valSecond":10})");
}

TEST(BellSvcConfig, JsonLeavesOutEmptyHostWidePortAndZeroInterval)
{
    BellSvcConfig bell;
    EXPECT_EQ(jsonText(bell.toJson()), R"({"messageInterval":3000,"webHost":"localhost","webPort":4470})");

    // 65536 does not fit a port, so it is left out, as is a zero interval.
    bell.webPort = 65536;
    bell.messageInterval = 0;
    EXPECT_EQ(jsonText(bell.toJson()), R"({"webHost":"localhost"})");

    bell.webHost.clear();
    bell.webPort = 80;
    bell.messageInterval = 3000;
    EXPECT_EQ(jsonText(bell.toJson()), R"({"messageInterval":3000,"webPort":80})");

    bell.webPort = 65535;
    // 1 << 40 = 1099511627776 is written in full, so the interval is not narrowed to 32 bits.
    bell.messageInterval = 1ul << 40;
    EXPECT_EQ(jsonText(bell.toJson()), R"({"messageInterval":1099511627776,"webPort":65535})");
}

TEST(BellSvcConfig, ReadingJsonTakesMissingKeysAsEmpty)
{
    BellSvcConfig bell;
    bell.fromJson(parseObject("{}"));
    // Missing keys become empty or zero, not the defaults localhost, 4470 and 3000.
    EXPECT_EQ(bell.toString(), "bellsvc: {web.host=,web.port=0,message.interval=0}");

    // The port string "4471" is parsed, and the fractional interval is truncated.
    bell.fromJson(parseObject(R"({"webHost":"h","webPort":"4471","messageInterval":1099511627776.5})"));
    EXPECT_EQ(bell.toString(), "bellsvc: {web.host=h,web.port=4471,message.interval=1099511627776}");
}

TEST(NimSvcConfig, CopyAndClearCoverTheBrokerPart)
{
    NimSvcConfig nim;
    EXPECT_EQ(nim.toString(), "nimsvc: {web.host=localhost,web.port=4470, message.interval=3000}");
    EXPECT_EQ(nim.mqtt.toString(), R"(mqtt: {enable=1,brokerHost="localhost",brokerPort=1883})");

    nim.webHost = "h";
    nim.messageInterval = 5;
    nim.mqtt.enable = false;
    nim.mqtt.brokerHost = "broker";
    nim.mqtt.brokerPort = 1889;
    const NimSvcConfig copy(nim);
    EXPECT_EQ(copy.toString(), "nimsvc: {web.host=h,web.port=4470, message.interval=5}");
    EXPECT_EQ(copy.mqtt.toString(), R"(mqtt: {enable=0,brokerHost="broker",brokerPort=1889})");

    // clear restores the broker part to its defaults as well.
    nim.clear();
    EXPECT_EQ(nim.mqtt.toString(), R"(mqtt: {enable=1,brokerHost="localhost",brokerPort=1883})");
    // The copy made earlier keeps its own broker host after the source is cleared.
    EXPECT_EQ(copy.mqtt.brokerHost, "broker");
}

// The expected default text: nested records are separated by commas, and none follows the last one
// before the closing braces.
const char* const DEFAULT_CLIENT_TEXT =
    "clientconfig: {"
    "bellsvc: {web.host=localhost,web.port=4470,message.interval=3000},"
    "alertpane: {web.host=localhost,web.port=4470,message.interval=3000},"
    "haltsvc: {web.host=localhost,web.port=4470},"
    "nimsvc: {web.host=localhost,web.port=4470, message.interval=3000},"
    "debug: {telvaclient.filename=client.log, telvaclient.level=FATAL, "
    "bellsvc.filename=bellsvc.log, bellsvc.level=FATAL, "
    "alertpane.filename=alertpane.log, alertpane.level=FATAL, "
    "haltsvc.filename=haltsvc.log, haltsvc.level=FATAL, "
    "nimsvc.filename=nimsvc.log, nimsvc.level=FATAL}}";

TEST(ClientConfig, DefaultTextHasNoTrailingComma)
{
    EXPECT_EQ(ClientConfig().toString(), DEFAULT_CLIENT_TEXT);
}

TEST(ClientConfig, CopyHoldsEveryField)
{
    ClientConfig source;
    source.bellSvc.webHost = "b";
    source.alertPane.messageInterval = 1;
    source.haltSvc.webPort = 2;
    source.nimSvc.mqtt.brokerPort = 3;
    source.debug.nimSvcFilename = "n.log";
    source.debug.haltSvcLevel = qel::LOG_LEVEL_INFO;

    ClientConfig assigned;
    assigned = source;
    // Checks both the copy-constructed record and the assigned one in a single loop.
    for (const ClientConfig& copy : {ClientConfig(source), assigned}) {
        EXPECT_EQ(copy.toString(), source.toString());
        EXPECT_EQ(copy.nimSvc.mqtt.brokerPort, 3u);
    }
    // Makes sure the source differs from the defaults, so the later clear check cannot pass by
    // accident.
    EXPECT_NE(source.toString(), DEFAULT_CLIENT_TEXT);

    assigned.clear();
    EXPECT_EQ(assigned.toString(), DEFAULT_CLIENT_TEXT);
    // Clearing resets nested fields too, down to the broker port 1883.
    EXPECT_EQ(assigned.nimSvc.mqtt.brokerPort, 1883u);
}

}  // namespace
