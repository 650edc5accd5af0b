#include <gtest/gtest.h>

#include <functional>

#include <QTemporaryDir>
#include <algorithm>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "captured_service_log.h"
#include "fake_webserver.h"
#include "service/requestlog.h"
#include "qel/logger.h"
#include "qel/net/computeraddresses.h"
#include "qel/string.h"

namespace {

qel::JsonObject jsonObject(const std::string& text)
{
    qel::JsonDocument document;
    document.fromJson(text);
    return document.object();
}

const std::string REFUSED = R"({"error":"Command not allowed from a remote computer."})";

class LoopbackRuleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fillCache(server);
        server.mail.server = "smtp.example";
        server.mail.password = "s3cret";
    }

    CapturingWebServer server;
};

// Other computers are named by addresses of ranges kept for examples, which
// the interfaces of the computer running the tests do not carry: an address
// of its own would count as this computer.
TEST_F(LoopbackRuleTest, OnlyLoopbackPeersChangeAnything)
{
    struct Case {
        const char* peer;
        bool local;
    } peers[] = {
        {"127.0.0.1", true},        {"127.255.3.4", true},          {"::1", true},
        {"::ffff:127.0.0.1", true}, {"::FFFF:127.9.9.9", true},     {"203.0.113.5", false},
        {"198.51.100.1", false},        {"128.0.0.1", false},           {"0.0.0.0", false},
        {"::", false},              {"::ffff:203.0.113.5", false},  {"2001:db8::1", false},
        {"fe80::1", false},         {"", false},                    {"localhost", false},
        {"127.0.0.1 ", false},      {"::ffff:7f00:1", true},
    };
    struct Request {
        const char* method;
        const char* uri;
        const char* body;
    } writes[] = {
        {"PUT", "/mon/1.1/device/UPS0000001/shutdown", R"({"confirm":1})"},
        {"DELETE", "/mon/1.1/device/UPS0000001/shutdown", R"({"confirm":1})"},
        {"POST", "/mon/1.1/device/UPS0000001/shutcfg", R"({"cliRun":"touch /tmp/x"})"},
        {"POST", "/mon/1.1/tavcfg", "{}"},
        {"DELETE", "/mon/1.1/device/UPS0000001", ""},
        {"PATCH", "/mon/1.1/device/UPS0000001", ""},
    };
    for (const Case& peer : peers) {
        for (const Request& write : writes) {
            SCOPED_TRACE(std::string("peer <") + peer.peer + "> " + write.method + " " + write.uri);
            server.clearCalls();
            const Dispatched result = dispatch(server, write.method, write.uri, write.body, peer.peer);
            if (peer.local) {
                EXPECT_NE(result.answer.status, 403);
            } else {
                ASSERT_TRUE(result.answered);
                EXPECT_EQ(result.answer.status, 403);
                EXPECT_EQ(result.answer.toString(), REFUSED);
                EXPECT_TRUE(server.calls().empty());
            }
        }
        // Reads stay open to every peer.
        const Dispatched read = dispatch(server, "GET", "/mon/1.1/device", "", peer.peer);
        EXPECT_EQ(read.answer.status, 200) << peer.peer;
    }
}

// The shutdown command line runs on this computer: other computers read
// every answer that carries it without it, and everything else unchanged.
TEST_F(LoopbackRuleTest, TheShutdownCommandStaysOnThisComputer)
{
    server.shut.cliRun = "/opt/backup/stop --now";
    server.shut.counterOpBattery = 5;
    tarvello::TelvaData data;
    data.actualState.id = LOCAL_DEVICE;
    data.shutCfg = server.shut;
    server.updateDevices(tarvello::WebServer::LOCAL_HOST, {{LOCAL_DEVICE, data}});
    struct Case {
        const char* uri;
        std::function<qel::JsonObject(const qel::JsonObject&)> settings;  // where the answer holds them
    };
    const Case cases[] = {
        {"/mon/1.1/device/UPS0000001", [](const qel::JsonObject& answer) {
             return answer.value("device").toObject().value("shutdown").toObject();
         }},
        {"/mon/1.1/device/UPS0000001/shutcfg", [](const qel::JsonObject& answer) { return answer; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        const auto read = [&](const char* peer) {
            const Dispatched answer = dispatch(server, "GET", c.uri, "", peer);
            EXPECT_EQ(answer.answer.status, 200);
            return jsonObject(answer.answer.toString());
        };
        const qel::JsonObject local = read("127.0.0.1");
        const qel::JsonObject remote = read("203.0.113.5");
        EXPECT_EQ(c.settings(local).value("cliRun"), qel::JsonValue("/opt/backup/stop --now"));
        EXPECT_FALSE(c.settings(remote).contains("cliRun"));
        qel::JsonObject localWithout = c.settings(local);
        localWithout.remove("cliRun");
        EXPECT_EQ(qel::JsonDocument(localWithout).toString(), qel::JsonDocument(c.settings(remote)).toString());
        EXPECT_EQ(c.settings(remote).value("counterOpBattery"), qel::JsonValue(5));
    }
}

TEST_F(LoopbackRuleTest, TheMailPasswordStaysOnThisComputer)
{
    const char* uri = "/mon/1.1/device/UPS0000001/mailcfg";
    EXPECT_EQ(dispatch(server, "GET", uri, "", "127.0.0.1").answer.document.object().value("password"),
              qel::JsonValue("s3cret"));
    const qel::JsonObject remote = dispatch(server, "GET", uri, "", "203.0.113.5").answer.document.object();
    EXPECT_FALSE(remote.contains("password"));
    EXPECT_EQ(remote.value("server"), qel::JsonValue("smtp.example"));
}

TEST_F(LoopbackRuleTest, RefusalsAreLogged)
{
    CapturedServiceLog log;
    dispatch(server, "PUT", "/mon/1.1/device/UPS0000001/shutdown", R"({"confirm":1})", "203.0.113.5");
    const std::string lines = log.text();
    EXPECT_NE(lines.find("[WARNING] {tavsvc} WebServer: <handler> Refused PUT "
                               "/mon/1.1/device/UPS0000001/shutdown from <203.0.113.5>."),
              std::string::npos)
        << lines;
}

}  // namespace

namespace {

using Headers = std::vector<qel::HttpServerHeader>;
const char* const OWN_ADDRESS = "198.51.100.7";

// A whole shutdown policy that runs a command as root with no time on battery.
const std::string& hostilePolicy()
{
    static const std::string text = [] {
        tarvello::DeviceShutCfg policy;
        policy.enabled = 1;
        policy.counterOpBattery = 0;
        policy.cliRun = "touch /tmp/owned";
        qel::JsonDocument document;
        document.setObject(policy.toJson());
        return document.toJson(false);
    }();
    return text;
}

// The rules a browser on this computer meets: a page of another origin, or
// one reached under a foreign name (DNS rebinding), changes nothing.
class BrowserRuleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server.setOwnIp(OWN_ADDRESS);
        fillCache(server, OWN_ADDRESS);
    }

    CapturingWebServer server;
};

TEST_F(BrowserRuleTest, LoopbackRequestsMustNameThisComputer)
{
    // The system's own name, never one found in DNS.
    const std::string hostName = qel::ComputerAddresses::hostName();
    const struct {
        Headers headers;
        bool own;
    } cases[] = {
        {{}, true},  // programs that send no Host at all are no browser
        {{{"Host", "127.0.0.1:4470"}}, true},
        {{{"Host", "127.0.0.1"}}, true},
        {{{"Host", "127.9.9.9:1"}}, true},
        {{{"Host", "localhost:4470"}}, true},
        {{{"Host", "LocalHost"}}, true},
        {{{"Host", "[::1]:4470"}}, true},
        {{{"Host", "[::1]"}}, true},
        {{{"Host", "[::ffff:127.0.0.1]:4470"}}, true},
        {{{"host", std::string(OWN_ADDRESS) + ":4470"}}, true},
        {{{"Host", hostName + ":4470"}}, true},
        {{{"Host", qel::String::toUpper(hostName)}}, true},
        {{{"Host", "rebind.evil.example:4470"}}, false},
        {{{"Host", "rebind.evil.example"}}, false},
        {{{"Host", "localhost.evil.example"}}, false},
        {{{"Host", "127.0.0.1.evil.example"}}, false},
        {{{"Host", "localhost."}}, false},
        {{{"Host", "localhost:"}}, false},
        {{{"Host", "localhost:99999"}}, false},
        {{{"Host", "localhost:4470:4470"}}, false},
        {{{"Host", "localhost:44a0"}}, false},
        {{{"Host", "[::1"}}, false},
        {{{"Host", "[::1]x"}}, false},
        {{{"Host", "::1"}}, false},
        {{{"Host", ""}}, false},
        {{{"Host", "0.0.0.0:4470"}}, false},
        {{{"Host", "255.255.255.255:4470"}}, false},
        {{{"Host", "224.0.0.1"}}, false},
        {{{"Host", "[::]:4470"}}, false},
        {{{"Host", "[ff02::1]"}}, false},
        {{{"Host", "127.1"}}, false},
        {{{"Host", "203.0.113.5"}}, false},
        {{{"Host", hostName + ".evil.example"}}, false},
        {{{"Host", "127.0.0.1"}, {"Host", "rebind.evil.example"}}, false},
    };
    // A read of the mail password, a command that reaches the UPS, and the
    // static files: no route or file is reached under a foreign name.
    const struct {
        const char* method;
        const char* uri;
        const char* body;
    } requests[] = {
        {"GET", "/mon/1.1/device/UPS0000001/mailcfg", ""},
        {"PUT", "/mon/1.1/device/UPS0000001/color", R"({"confirm":1,"red":1,"green":2,"blue":3})"},
        {"GET", "/index.html", ""},
    };
    for (const auto& c : cases) {
        for (const auto& r : requests) {
            const std::string host = c.headers.empty() ? "(none)" : c.headers.back().value();
            SCOPED_TRACE(std::string(r.method) + " " + r.uri + " Host <" + host + ">");
            Headers headers = c.headers;
            if (*r.body)
                headers.emplace_back("Content-Type", "application/json");
            server.clearCalls();
            const Dispatched result = dispatchWith(server, r.method, r.uri, r.body, "127.0.0.1", headers);
            if (c.own) {
                EXPECT_NE(result.answer.status, 403);
            } else {
                ASSERT_TRUE(result.answered);
                EXPECT_EQ(result.answer.status, 403);
                EXPECT_EQ(result.answer.toString(), R"({"error":"Host not allowed."})");
                EXPECT_TRUE(server.calls().empty());
            }
        }
    }
    // Other computers read under whatever name they know this one by.
    const Dispatched remote = dispatchWith(server, "GET", "/mon/1.1/device", "", "203.0.113.5",
                                           {{"Host", "ups-server.example.lan:4470"}});
    EXPECT_EQ(remote.answer.status, 200);
}

TEST_F(BrowserRuleTest, WritesFromAnotherOriginOrOfAnotherTypeChangeNothing)
{
    const std::string own = "127.0.0.1:4470";
    const std::string json = "application/json";
    enum Outcome { Stored, Foreign, NotJson };
    const struct {
        Headers headers;
        Outcome outcome;
    } cases[] = {
        // Origin, else Referer, names the page that sends the write.
        {{{"Host", own}, {"Content-Type", json}}, Stored},
        {{{"Host", own}, {"Content-Type", json}, {"Origin", "http://127.0.0.1:4470"}}, Stored},
        {{{"Host", "LOCALHOST:4470"}, {"Content-Type", json}, {"Origin", "http://localhost:4470"}}, Stored},
        {{{"Host", own}, {"Content-Type", json}, {"Referer", "http://127.0.0.1:4470/index.html?a=b"}}, Stored},
        {{{"Host", own}, {"Content-Type", json}, {"Referer", "http://127.0.0.1:4470"}}, Stored},
        {{{"Host", own}, {"Content-Type", json}, {"Origin", "http://127.0.0.1:4470"}, {"Referer", "http://evil.example/"}},
         Stored},
        {{{"Host", own}, {"Content-Type", json}, {"Origin", "http://evil.example"}}, Foreign},
        {{{"Host", own}, {"Content-Type", json}, {"Origin", "null"}}, Foreign},
        {{{"Host", own}, {"Content-Type", json}, {"Origin", ""}}, Foreign},
        {{{"Host", own}, {"Content-Type", json}, {"Origin", "https://127.0.0.1:4470"}}, Foreign},
        {{{"Host", own}, {"Content-Type", json}, {"Origin", "http://127.0.0.1:4471"}}, Foreign},
        {{{"Host", own}, {"Content-Type", json}, {"Origin", "http://127.0.0.1"}}, Foreign},
        {{{"Host", own}, {"Content-Type", json}, {"Origin", "http://localhost:4470"}}, Foreign},
        {{{"Host", own}, {"Content-Type", json}, {"Origin", "http://127.0.0.1:4470.evil.example"}}, Foreign},
        {{{"Host", own}, {"Content-Type", json}, {"Origin", "http://127.0.0.1:4470"}, {"Origin", "null"}}, Foreign},
        {{{"Host", own}, {"Content-Type", json}, {"Origin", "http://evil.example"}, {"Referer", "http://127.0.0.1:4470/"}},
         Foreign},
        {{{"Host", own}, {"Content-Type", json}, {"Referer", "http://evil.example/?http://127.0.0.1:4470"}}, Foreign},
        {{{"Host", own}, {"Content-Type", json}, {"Referer", "http://127.0.0.1:4470@evil.example/"}}, Foreign},
        {{{"Host", own}, {"Content-Type", json}, {"Referer", "/index.html"}}, Foreign},
        {{{"Content-Type", json}, {"Origin", "http://127.0.0.1:4470"}}, Foreign},  // no Host: no own origin
        // A body is JSON, said so; parameters may follow.
        {{{"Host", own}, {"Content-Type", "application/json; charset=utf-8"}}, Stored},
        {{{"Host", own}, {"Content-Type", "Application/JSON"}}, Stored},
        {{{"Host", own}, {"content-type", " application/json ;charset=UTF-8"}}, Stored},
        {{{"Host", own}}, NotJson},
        {{{"Host", own}, {"Content-Type", "text/plain"}}, NotJson},
        {{{"Host", own}, {"Content-Type", "text/plain;charset=UTF-8"}}, NotJson},
        {{{"Host", own}, {"Content-Type", "application/x-www-form-urlencoded"}}, NotJson},
        {{{"Host", own}, {"Content-Type", "multipart/form-data; boundary=x"}}, NotJson},
        {{{"Host", own}, {"Content-Type", "application/jsonp"}}, NotJson},
        {{{"Host", own}, {"Content-Type", "application/json, text/plain"}}, NotJson},
        {{{"Host", own}, {"Content-Type", ""}}, NotJson},
        {{{"Host", own}, {"Content-Type", json}, {"Content-Type", "text/plain"}}, NotJson},
    };
    const struct {
        const char* method;
        const char* uri;
        const char* body;
    } writes[] = {
        {"POST", "/mon/1.1/device/UPS0000001/shutcfg", hostilePolicy().c_str()},
        {"PUT", "/mon/1.1/device/UPS0000001/color", R"({"confirm":1,"red":1,"green":2,"blue":3})"},
    };
    for (const auto& write : writes) {
        for (const auto& c : cases) {
            std::string trace = std::string(write.method) + " " + write.uri;
            for (const qel::HttpServerHeader& header : c.headers)
                trace += " | " + header.name() + ": " + header.value();
            SCOPED_TRACE(trace);
            server.clearCalls();
            const Dispatched result = dispatchWith(server, write.method, write.uri, write.body, "127.0.0.1", c.headers);
            switch (c.outcome) {
            case Stored:
                EXPECT_EQ(result.answer.status, 200);
                EXPECT_EQ(server.calls().size(), 1u);
                break;
            case Foreign:
                ASSERT_TRUE(result.answered);
                EXPECT_EQ(result.answer.status, 403);
                EXPECT_EQ(result.answer.toString(), R"({"error":"Command not allowed from another web page."})");
                EXPECT_TRUE(server.calls().empty());
                break;
            case NotJson:
                ASSERT_TRUE(result.answered);
                EXPECT_EQ(result.answer.status, 415);
                EXPECT_EQ(result.answer.toString(), R"({"error":"Content-Type must be application/json."})");
                EXPECT_TRUE(server.calls().empty());
                break;
            }
        }
    }
    // A write without a body needs no type; one from a foreign page is refused all the same.
    server.clearCalls();
    EXPECT_EQ(dispatchWith(server, "DELETE", "/mon/1.1/device/UPS0000002", "", "127.0.0.1", {{"Host", own}})
                  .answer.status,
              204);
    EXPECT_EQ(server.calls().size(), 1u);
    server.clearCalls();
    EXPECT_EQ(dispatchWith(server, "DELETE", "/mon/1.1/device/UPS0000002", "", "127.0.0.1",
                           {{"Host", own}, {"Origin", "http://evil.example"}})
                  .answer.status,
              403);
    EXPECT_TRUE(server.calls().empty());
}

TEST_F(BrowserRuleTest, NoPreflightIsGranted)
{
    for (const char* uri : {"/mon/1.1/device/UPS0000001/shutcfg", "/mon/1.1/tavcfg", "/index.html"}) {
        const Dispatched result = dispatchWith(server, "OPTIONS", uri, "", "127.0.0.1",
                                               {{"Host", "127.0.0.1:4470"},
                                                {"Origin", "http://evil.example"},
                                                {"Access-Control-Request-Method", "POST"},
                                                {"Access-Control-Request-Headers", "content-type"}});
        ASSERT_TRUE(result.answered) << uri;
        EXPECT_EQ(result.answer.status, 405) << uri;
        EXPECT_TRUE(server.calls().empty()) << uri;
    }
}

// What the shutdown agent runs as root is for this computer only, in every
// answer that carries the shutdown policy.
TEST_F(BrowserRuleTest, TheRootCommandStaysOnThisComputer)
{
    const std::string command = "/usr/local/sbin/save-work --now";
    server.shut.cliRun = command;
    tarvello::TelvaData data;
    data.actualState.id = LOCAL_DEVICE;
    data.shutCfg.id = LOCAL_DEVICE;
    data.shutCfg.cliRun = command;
    server.updateData("127.0.0.1", LOCAL_DEVICE, data);
    server.updateData(OWN_ADDRESS, LOCAL_DEVICE, data);
    for (const char* uri : {"/mon/1.1/device/UPS0000001", "/mon/1.1/device/UPS0000001/shutcfg",
                            "/mon/1.1/computer/198.51.100.7/device/UPS0000001",
                            "/mon/1.1/computer/198.51.100.7/device/UPS0000001/shutcfg", "/mon/1.1/device"}) {
        SCOPED_TRACE(uri);
        const Dispatched local = dispatch(server, "GET", uri, "", "127.0.0.1");
        const Dispatched remote = dispatch(server, "GET", uri, "", "203.0.113.5");
        ASSERT_EQ(local.answer.status, 200);
        ASSERT_EQ(remote.answer.status, 200);
        EXPECT_EQ(remote.answer.toString().find(command), std::string::npos) << remote.answer.toString();
        EXPECT_EQ(remote.answer.toString().find("cliRun"), std::string::npos) << remote.answer.toString();
        if (std::string(uri) != "/mon/1.1/device") {
            EXPECT_NE(local.answer.toString().find(command), std::string::npos) << local.answer.toString();
        }
    }
    // The rest of the policy still reaches other computers.
    const std::string detail = dispatch(server, "GET", "/mon/1.1/device/UPS0000001", "", "203.0.113.5").answer.toString();
    EXPECT_NE(detail.find("\"counterOpBattery\""), std::string::npos) << detail;
}

}  // namespace

namespace {

using tarvello::RequestLog;
using tarvello::WebServer;

// The last minute before a stop is not lost: the server's stop writes its count.
TEST(RefusalCount, IsWrittenWhenTheServerStops)
{
    CapturedServiceLog log;
    CapturingWebServer server;
    fillCache(server);
    for (int i = 0; i < 10; ++i)
        dispatch(server, "PUT", "/mon/1.1/device/UPS0000001/shutdown", R"({"confirm":1})", "203.0.113.5");
    server.stop();
    const std::string text = log.text();
    EXPECT_NE(text.find("WebServer: <handler> 7 more refused requests from <203.0.113.5> were not logged."),
              std::string::npos)
        << text;
}

// The connections the quota refused or closed for newcomers, as the server
// tells them: a line each, within the request log's budget by group, and
// the rest counted when the server stops.
TEST(QuotaActions, AreWrittenPerGroupAndCounted)
{
    using QuotaAction = qel::HttpServerHandler::QuotaAction;
    CapturedServiceLog log;
    CapturingWebServer server;
    const qel::ConnectionPeer lan = qel::ConnectionPeer::otherComputer("203.0.113.5");
    for (int i = 0; i < 5; ++i)
        server.quotaActed(QuotaAction::Refused, lan, "203.0.113.5");
    server.quotaActed(QuotaAction::PlaceTaken, lan, "203.0.113.5");
    server.quotaActed(QuotaAction::PlaceTaken, qel::ConnectionPeer::ofUser(0), "127.0.0.1");
    server.quotaActed(QuotaAction::PlaceTaken, qel::ConnectionPeer::ofPrivilegedPort(), "127.0.0.1");
    server.quotaActed(QuotaAction::Refused, qel::ConnectionPeer::ofUser(std::nullopt), "127.0.0.2");
    server.stop();
    const std::string text = log.text();
    const char* const expected[] = {
        "WebServer: <handler> Refused a connection from <203.0.113.5>: its address holds its share of other "
        "computers' places.",
        "WebServer: <handler> 2 more refused connections from <203.0.113.5> were not logged.",
        "WebServer: <handler> Closed a connection from <203.0.113.5> to give its place to a newcomer.",
        "WebServer: <handler> Closed a connection from <127.0.0.1, user 0> to give its place to a newcomer.",
        "WebServer: <handler> Closed a connection from <127.0.0.1, privileged port> to give its place to a "
        "newcomer.",
        "WebServer: <handler> Refused a connection from <127.0.0.2, user not shown>: its group holds its share of "
        "this computer's places.",
    };
    for (const char* line : expected)
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3 + 1 + 1 + 1 + 1 + 1) << text;
}

// A peer sends 10,000 refused requests with long paths full of control
// bytes: the log grows by a few short lines, none of them forged. A slow
// machine may take more than a minute over them: each minute begun may then
// add its three lines per peer, and each one ended its count.
TEST(RefusalFlood, TheLogStaysSmallAndClean)
{
    CapturedServiceLog log;

    CapturingWebServer server;
    fillCache(server);
    const std::string forged = "\r\n[01-01-2026 00:00:00.000] [FATAL] {tavsvc} forged\x1b[2J";
    const std::string path = "/mon/1.1/device/" + forged + std::string(30000, 'a');
    constexpr int REQUESTS = 10000;
    const auto start = RequestLog::Clock::now();
    for (int i = 0; i < REQUESTS; ++i) {
        dispatch(server, "PUT", path, R"({"confirm":1})", "203.0.113.5");
        dispatchWith(server, "GET", path, "", "127.0.0.1", {{"Host", "rebind.evil.example"}});
    }
    const auto minutesEnded = static_cast<size_t>((RequestLog::Clock::now() - start) / RequestLog::WINDOW);
    const std::string text = log.text();
    std::vector<std::string> refusals;
    std::vector<std::string> counts;
    std::istringstream split(text);
    for (std::string line; std::getline(split, line);)
        (line.find(" more refused requests from <") != std::string::npos ? counts : refusals).push_back(line);
    // Three lines for each peer; the counts wait for the end of the minute.
    ASSERT_GE(refusals.size(), 2u * RequestLog::LINES_PER_SUBJECT) << text.substr(0, 2000);
    ASSERT_LE(refusals.size(), 2u * RequestLog::LINES_PER_SUBJECT * (minutesEnded + 1)) << text.substr(0, 2000);
    EXPECT_LE(counts.size(), 2u * minutesEnded) << text.substr(0, 2000);
    EXPECT_LT(text.size(), (refusals.size() + counts.size()) * 512);
    const auto clean = [](const std::string& line) {
        return std::none_of(line.begin(), line.end(),
                            [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
    };
    for (const std::string& line : counts)
        EXPECT_TRUE(clean(line)) << line;
    for (const std::string& line : refusals) {
        EXPECT_TRUE(clean(line)) << line;
        EXPECT_NE(line.find("\\x0d\\x0a[01-01-2026 00:00:00.000] [FATAL] {tavsvc} forged\\x1b[2J"), std::string::npos)
            << line;
        EXPECT_NE(line.find("(cut, " + std::to_string(path.size()) + " bytes)"), std::string::npos) << line;
    }
    std::cout << "log growth for " << 2 * REQUESTS << " refused requests: " << text.size() << " bytes" << std::endl;
}

}  // namespace
