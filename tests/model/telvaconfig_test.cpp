/*
 * Pins TelvaConfig, its sub-records and Url: the slot order of their virtual operations, the text
 * of defaults and copies, and how log levels print. It also pins how Url parses text into ssl,
 * host and port and prints it back. TelvaConfig's text joins its four parts inside one pair of
 * braces, each part followed by a comma.
 */
#include "model/telvaconfig.h"

#include <gtest/gtest.h>

#include "model/record_support.h"

using tarvello::TelvaConfig;
using tarvello::TelvaLoggerConfig;
using tarvello::Url;

namespace {

TEST(TelvaConfig, VirtualOperationsInSlotOrder)
{
    // Each of these records adds only operator= and clear, which must take slots 4 and 5. The
    // generic lambda accepts each record's own member pointer types.
    const auto copyAndClear = [](auto assign, auto clear) {
        expectSlotsFromFour({vtableSlot(assign), vtableSlot(clear)});
    };
    copyAndClear(&tarvello::TelvaGeneralConfig::operator=, &tarvello::TelvaGeneralConfig::clear);
    copyAndClear(&tarvello::TelvaServerConfig::operator=, &tarvello::TelvaServerConfig::clear);
    copyAndClear(&tarvello::TelvaLogConfig::operator=, &tarvello::TelvaLogConfig::clear);
    copyAndClear(&TelvaLoggerConfig::operator=, &TelvaLoggerConfig::clear);
    copyAndClear(&TelvaConfig::operator=, &TelvaConfig::clear);
    // Url adds eight virtual operations, which must follow from slot 4 in this order; the casts
    // pick out each overload so its slot can be taken.
    expectSlotsFromFour({vtableSlot(static_cast<Url& (Url::*)(const Url&)>(&Url::operator=)),
                         vtableSlot(static_cast<Url& (Url::*)(const char*)>(&Url::operator=)),
                         vtableSlot(static_cast<Url& (Url::*)(const std::string&)>(&Url::operator=)),
                         vtableSlot(&Url::clear), vtableSlot(&Url::url),
                         vtableSlot(static_cast<void (Url::*)(const Url&)>(&Url::setUrl)),
                         vtableSlot(static_cast<void (Url::*)(const char*)>(&Url::setUrl)),
                         vtableSlot(static_cast<void (Url::*)(const std::string&)>(&Url::setUrl))});
}

// The parts in default order, each ending with its comma. telva and web separate keys with a bare
// comma, while log and debug use a comma and a space.
const char* const DEFAULT_PARTS =
    "telva: {telva.enable=1,rs232.enable=1},"
    "web: {tcp.port=4470,udp.port=4470},"
    "log: {hist.hours=1, hist.days=1, hist.months=1, event.months=6},"
    "debug: {devicetelva.filename=tavsvc.log, devicetelva.level=FATAL, "
    "devicemanager.filename=device.log, devicemanager.level=FATAL, "
    "wirelink.filename=wirelink.log, wirelink.level=FATAL},";

TEST(TelvaConfig, DefaultTextEndsWithACommaBeforeTheBrace)
{
    EXPECT_EQ(TelvaConfig().toString(), std::string("telvaconfig: {") + DEFAULT_PARTS + "}");
}

TEST(TelvaConfig, LevelsPrintAsWords)
{
    TelvaLoggerConfig debug;
    debug.deviceTelvaLevel = qel::LOG_LEVEL_TRACE;
    debug.deviceManagerLevel = qel::LOG_LEVEL_WARNING;
    // The raw level 9 prints as TRACE, and an empty filename prints as nothing after the equals
    // sign.
    debug.wirelinkLevel = static_cast<qel::LogLevel>(9);
    debug.wirelinkFilename = "";
    EXPECT_EQ(debug.toString(),
              "debug: {devicetelva.filename=tavsvc.log, devicetelva.level=TRACE, "
              "devicemanager.filename=device.log, devicemanager.level=WARNING, "
              "wirelink.filename=, wirelink.level=TRACE}");
}

TEST(TelvaConfig, CopyHoldsEveryValueAndStaysApart)
{
    TelvaConfig source;
    source.general.telvaEnable = false;
    source.general.rs232Enable = false;
    source.web.tcpPort = 1;
    source.web.udpPort = 2;
    source.log.histHours = 3;
    source.log.histDays = 4;
    source.log.histMonths = 5;
    source.log.eventMonths = 0;
    source.debug.deviceTelvaFilename = "a.log";
    source.debug.deviceTelvaLevel = qel::LOG_LEVEL_DEBUG;
    source.debug.deviceManagerFilename = "b.log";
    source.debug.deviceManagerLevel = qel::LOG_LEVEL_INFO;
    source.debug.wirelinkFilename = "c.log";
    source.debug.wirelinkLevel = qel::LOG_LEVEL_ERROR;
    // Every field differs from its default, so a field that copying or printing skipped would show
    // in this text.
    const std::string sourceText =
        "telvaconfig: {telva: {telva.enable=0,rs232.enable=0},web: {tcp.port=1,udp.port=2},"
        "log: {hist.hours=3, hist.days=4, hist.months=5, event.months=0},"
        "debug: {devicetelva.filename=a.log, devicetelva.level=DEBUG, "
        "devicemanager.filename=b.log, devicemanager.level=INFO, "
        "wirelink.filename=c.log, wirelink.level=ERROR},}";
    ASSERT_EQ(source.toString(), sourceText);

    TelvaConfig copy(source);
    EXPECT_EQ(copy.toString(), sourceText);
    TelvaConfig assigned;
    assigned = source;
    EXPECT_EQ(assigned.toString(), sourceText);

    // Changes to the copy, its strings included, leave the source's text as it was.
    copy.debug.wirelinkFilename = "changed.log";
    copy.log.histDays = 40;
    EXPECT_EQ(source.toString(), sourceText);

    copy.clear();
    // clear brings every part back to its default.
    EXPECT_EQ(copy.toString(), TelvaConfig().toString());
}

struct UrlCase {
    const char* input;
    bool ssl;
    const char* host;
    unsigned port;
    const char* url;
};

class UrlParsing : public testing::TestWithParam<UrlCase> {};

TEST_P(UrlParsing, SetsFieldsAndPrintsBack)
{
    const UrlCase& c = GetParam();
    // A null input goes through the const char* constructor and turns into an empty string for the
    // std::string one; both must parse the same.
    const std::string input = c.input ? c.input : "";
    for (const Url& url : {Url(c.input), Url(input)}) {
        EXPECT_EQ(url.ssl, c.ssl);
        EXPECT_EQ(url.host, c.host);
        EXPECT_EQ(url.port, c.port);
        EXPECT_EQ(url.url(), c.url);
    }
}

// The scheme matches without regard to case, sets ssl only for https, and the host is lower-cased.
// Empty text or a bare scheme gives localhost:4470; otherwise the port defaults to 80 and is
// printed only when neither 80 nor 0. Leading digits are kept ("12ab" gives 12), and no digits or
// anything over 4294967295 gives 80. Without a port, a path stays in the host, while a port cuts
// it off. Text before the scheme is dropped.
INSTANTIATE_TEST_SUITE_P(
    Texts, UrlParsing,
    testing::Values(UrlCase{nullptr, false, "localhost", 4470, "http://localhost:4470"},
                    UrlCase{"", false, "localhost", 4470, "http://localhost:4470"},
                    UrlCase{"https://", true, "localhost", 4470, "https://localhost:4470"},
                    UrlCase{"http://", false, "localhost", 4470, "http://localhost:4470"},
                    UrlCase{"srv", false, "srv", 80, "http://srv"},
                    UrlCase{"HTTP://Srv:8080", false, "srv", 8080, "http://srv:8080"},
                    UrlCase{"HTTPS://SRV:443", true, "srv", 443, "https://srv:443"},
                    UrlCase{"https://srv/app", true, "srv/app", 80, "https://srv/app"},
                    UrlCase{"http://srv:8080/app", false, "srv", 8080, "http://srv:8080"},
                    UrlCase{"go to http://srv:81", false, "srv", 81, "http://srv:81"},
                    UrlCase{"srv:", false, "srv", 80, "http://srv"},
                    UrlCase{"srv:abc", false, "srv", 80, "http://srv"},
                    UrlCase{"srv:12ab", false, "srv", 12, "http://srv:12"},
                    UrlCase{"srv:0", false, "srv", 0, "http://srv"},
                    UrlCase{"srv:4294967295", false, "srv", 4294967295u, "http://srv:4294967295"},
                    UrlCase{"srv:4294967296", false, "srv", 80, "http://srv"},
                    UrlCase{"srv:99999999999999999999", false, "srv", 80, "http://srv"},
                    UrlCase{":8080", false, "", 8080, ""}));

TEST(Url, EmptyHostPrintsNothing)
{
    Url url;
    url.host.clear();
    url.ssl = true;
    url.port = 8080;
    // With no host, url() is empty whatever ssl and port hold, while toString still lists every
    // field.
    EXPECT_EQ(url.url(), "");
    EXPECT_EQ(url.toString(), R"(url="",host="",port=8080,ssl=1)");
}

TEST(Url, AssignmentsParseOrCopy)
{
    Url url;
    // toString quotes url and host and prints ssl as 0 or 1.
    EXPECT_EQ(url.toString(), R"(url="http://localhost:4470",host="localhost",port=4470,ssl=0)");

    url = "https://a:1";
    EXPECT_EQ(url.toString(), R"(url="https://a:1",host="a",port=1,ssl=1)");
    url = std::string("b");
    EXPECT_EQ(url.toString(), R"(url="http://b",host="b",port=80,ssl=0)");
    // Assigning a null pointer parses like empty text, back to localhost.
    url = static_cast<const char*>(nullptr);
    EXPECT_EQ(url.host, "localhost");

    Url other("https://c:2");
    url = other;
    EXPECT_EQ(url.url(), "https://c:2");
    Url copy(other);
    // setUrl on the copy leaves the source untouched.
    copy.setUrl("d");
    EXPECT_EQ(other.url(), "https://c:2");
    EXPECT_EQ(copy.url(), "http://d");
}

}  // namespace
